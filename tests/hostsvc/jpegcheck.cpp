/*
 * Checks encoder output with external tools: each helper writes the bytes to a uniquely named
 * temporary file, runs djpeg or exiftool on it through the shell, collects the tool's output and
 * removes the file again. DecodeWithDjpeg turns djpeg's PNM output into a Decoded picture, which
 * LumaPsnr and RgbPsnr compare sample by sample with the NV21 source. ReadExif, ValidateExif and
 * ExtractBinary read metadata and embedded parts of the file. Run is the single place a command is
 * started; the tools are found through the shell's PATH.
 */
#include "jpegcheck.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "image_copy.h"

namespace hostsvc::test {

// The process id plus a counter keep names apart between parallel test processes and between
// calls, e.g. "hostsvc-4321-0.jpg" and then "hostsvc-4321-1.jpg"; the counter is atomic so threads
// may call this at the same time.
std::string TempPath(const std::string& suffix) {
  static std::atomic<int> counter{0};
  return camera::test::ImagePath("hostsvc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix);
}

// Reads the whole file as bytes; false only when it cannot be opened.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Truncates any earlier content; the stream state after the write is returned, so a failed open or
// a short write gives false.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

// All of standard output is read before pclose, which waits for the child; the result is the exit
// status, or -1 when the shell could not start or the child ended by a signal. out may be null
// when only the status matters.
int Run(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  int st = ::pclose(p);
  if (out) *out = std::move(s);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Any text on standard error counts as failure even with exit status 0, so a warning from djpeg
// about the stream fails the check.
Decoded DecodeWithDjpeg(const std::vector<uint8_t>& jpeg, bool gray) {
  Decoded d;
  std::string in = TempPath(".jpg");
  if (!WriteFile(in, jpeg)) {
    d.error = "cannot write " + in;
    return d;
  }
  std::string out;
  std::string err = TempPath(".err");
  // "-grayscale" makes djpeg write one-byte P5 samples, otherwise three-byte P6 RGB; standard
  // error goes to its own file so standard output holds only the image.
  int rc = Run(std::string("djpeg ") + (gray ? "-grayscale " : "") + "-pnm '" + in + "' 2>'" + err + "'", &out);
  std::vector<uint8_t> errText;
  ReadFile(err, errText);
  std::remove(in.c_str());
  std::remove(err.c_str());
  if (rc != 0 || !errText.empty()) {
    d.error = "djpeg exit " + std::to_string(rc) + ": " + std::string(errText.begin(), errText.end());
    return d;
  }
  // "P5\nW H\n255\n" or "P6..."
  std::istringstream hs(out);
  std::string magic;
  int maxv = 0;
  hs >> magic >> d.width >> d.height >> maxv;
  size_t bpp = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
  // After maxval is read the stream stands on the single whitespace byte before the samples, and
  // +1 skips it: for "P5\n640 480\n255\n" tellg gives 14, so the samples start at byte 15.
  size_t header = static_cast<size_t>(hs.tellg()) + 1;
  // The output must be exactly header plus width x height x bytes per sample, with 8-bit samples
  // only.
  if (bpp == 0 || maxv != 255 || out.size() != header + bpp * d.width * d.height) {
    d.error = "unexpected djpeg output";
    return d;
  }
  d.pixels.assign(out.begin() + static_cast<std::ptrdiff_t>(header), out.end());
  d.ok = true;
  return d;
}

// n is the number of compared samples; identical pictures are capped at 99 dB, and no samples give
// 0.
static double Psnr(double se, double n) {
  if (n == 0) return 0;
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

// g is the gray decode of a region that starts at (x0, y0) in a luma plane whose rows are w bytes
// apart.
double LumaPsnr(const Decoded& g, const std::vector<uint8_t>& nv21, uint32_t w, uint32_t x0, uint32_t y0) {
  double se = 0;
  for (uint32_t y = 0; y < g.height; ++y) {
    for (uint32_t x = 0; x < g.width; ++x) {
      double d = static_cast<double>(g.pixels[static_cast<size_t>(y) * g.width + x]) -
                 nv21[static_cast<size_t>(y0 + y) * w + x0 + x];
      se += d * d;
    }
  }
  return Psnr(se, static_cast<double>(g.width) * g.height);
}

double RgbPsnr(const Decoded& rgb, const std::vector<uint8_t>& nv21, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0) {
  // The interleaved V,U plane starts after the w x h luma bytes; each of its rows is w bytes and
  // serves two luma rows.
  const uint8_t* vu = nv21.data() + static_cast<size_t>(w) * h;
  double se = 0;
  auto clamp = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : std::round(v); };
  for (uint32_t y = 0; y < rgb.height; ++y) {
    for (uint32_t x = 0; x < rgb.width; ++x) {
      uint32_t sx = x0 + x, sy = y0 + y;
      double Y = nv21[static_cast<size_t>(sy) * w + sx];
      // For (sx, sy) = (5, 3) the pair lies in chroma row 1, pair 2: V at offset w + 4, U at w +
      // 5.
      double Cr = vu[static_cast<size_t>(sy / 2) * w + (sx / 2) * 2] - 128.0;
      double Cb = vu[static_cast<size_t>(sy / 2) * w + (sx / 2) * 2 + 1] - 128.0;
      // Full-range conversion as JFIF defines it, clamped to 0..255 and rounded, the way a
      // decoder's 8-bit output would be.
      double ref[3] = {clamp(Y + 1.402 * Cr), clamp(Y - 0.344136 * Cb - 0.714136 * Cr), clamp(Y + 1.772 * Cb)};
      for (int c = 0; c < 3; ++c) {
        double d = rgb.pixels[(static_cast<size_t>(y) * rgb.width + x) * 3 + c] - ref[c];
        se += d * d;
      }
    }
  }
  return Psnr(se, 3.0 * rgb.width * rgb.height);
}

// With -G1 and -s exiftool prints lines like "[IFD0] Make : value", -n gives plain numbers and -a
// keeps repeated tags; standard error is merged so tool messages reach the warnings. Keys become
// "Group:Name".
std::map<std::string, std::string> ReadExif(const std::vector<uint8_t>& jpeg, std::string* warnings) {
  std::map<std::string, std::string> tags;
  std::string in = TempPath(".jpg");
  if (!WriteFile(in, jpeg)) return tags;
  std::string out;
  Run("exiftool -a -n -G1 -s -charset exif=latin1 '" + in + "' 2>&1", &out);
  std::remove(in.c_str());
  std::istringstream ls(out);
  std::string line;
  while (std::getline(ls, line)) {
    // "[Group]  Name    : value"
    size_t gEnd = line.find(']');
    size_t colon = line.find(" : ");
    // Lines not in the "[Group] Name : value" form are taken as messages from the tool.
    if (line.empty() || line[0] != '[' || gEnd == std::string::npos || colon == std::string::npos) {
      if (warnings && !line.empty()) *warnings += line + "\n";
      continue;
    }
    std::string group = line.substr(1, gEnd - 1);
    std::string name = line.substr(gEnd + 1, colon - gEnd - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    std::string value = line.substr(colon + 3);
    // exiftool's own Warning tag counts as a warning too.
    if (name == "Warning" && warnings) *warnings += value + "\n";
    // A repeated key keeps the value seen last.
    tags[group + ":" + name] = value;
  }
  return tags;
}

// Returns exiftool's validation text with trailing line ends removed, so a file without problems
// compares equal to "OK".
std::string ValidateExif(const std::vector<uint8_t>& jpeg) {
  std::string in = TempPath(".jpg");
  if (!WriteFile(in, jpeg)) return "cannot write " + in;
  std::string out;
  Run("exiftool -validate -warning -a -s3 '" + in + "' 2>&1", &out);
  std::remove(in.c_str());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// -b prints the raw bytes of one tag; the result is empty when the file cannot be written or
// exiftool exits non-zero, and standard error is discarded.
std::vector<uint8_t> ExtractBinary(const std::vector<uint8_t>& jpeg, const std::string& tag) {
  std::vector<uint8_t> result;
  std::string in = TempPath(".jpg");
  if (!WriteFile(in, jpeg)) return result;
  std::string out;
  if (Run("exiftool -b -" + tag + " '" + in + "' 2>/dev/null", &out) == 0) result.assign(out.begin(), out.end());
  std::remove(in.c_str());
  return result;
}

std::vector<uint8_t> ExtractThumbnail(const std::vector<uint8_t>& jpeg) {
  return ExtractBinary(jpeg, "ThumbnailImage");
}

}  // namespace hostsvc::test
