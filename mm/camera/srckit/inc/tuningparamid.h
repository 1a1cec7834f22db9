// Tuning parameter identifiers: the 32-bit keys by which every reader names a
// value or record of the loaded tuning parameter block.
//
//   0x00G0SSII  statistics parameters: G group, SS sub-table, II index
//   0x80M0SSII  VFE module parameters: M module, SS section, II index
//
// Section 0F of a module holds its control fields: 0x80M00F00 is the module's
// enable byte, 0x80M00F01 and up its triggers and lux-index switches.
#pragma once

#include <cstdint>

// Keys are compared as whole 32-bit values. Bit 31 set marks a VFE module key (0x80000000 and up),
// and bit 31 clear marks a statistics key, so the two families never collide.
typedef uint32_t TuningParamId;

// Shifts group to bit 20 and sub to bit 8, then ORs in index, with no masking: an index above 0xFF
// or a sub above 0xFFF overlaps the next field. Example: group 3 (AEC), sub 0, index 0x0A gives
// 0x00300000 | 0x0A = 0x0030000A, which is TUNING_ID_AEC_OUTDOOR_INDEX. Group 1, sub 1, index 5
// gives 0x00100105, refpoint 5 of TUNING_ID_AWB_REFPOINT_BASE.
constexpr TuningParamId TuningStatsParamId(uint32_t group, uint32_t sub, uint32_t index) {
  return (group << 20) | (sub << 8) | index;
}
// Packs like TuningStatsParamId, with bit 31 forced on. Example: module 4 (gamma), section 1,
// index 2 gives 0x80000000 | 0x00400000 | 0x100 | 2 = 0x80400102, which is
// TUNING_ID_GAMMA_SNAPSHOT_OUTDOOR. A section above 0xFF spills into bits 16-19, the digit the
// layout shows as 0. A module above 0xF spills into bits 24 and up.
constexpr TuningParamId TuningVfeParamId(uint32_t module, uint32_t section, uint32_t index) {
  return 0x80000000u | (module << 20) | (section << 8) | index;
}

// Statistics groups.
enum : uint32_t {
  // The G digit passed as `group`: the keys of group g start at g << 20, so AWB keys are
  // 0x001xxxxx and AEC keys 0x003xxxxx. The values jump from 3 to 6.
  TUNING_GROUP_AWB = 1,
  TUNING_GROUP_AWBEXT = 2,
  TUNING_GROUP_AEC = 3,
  TUNING_GROUP_HJR = 6,
  // Group 7 has a single named key here, TUNING_ID_AFD_PARAMS (0x00700000), and group 9 likewise
  // only TUNING_ID_AFR_TABLE (0x00900000).
  TUNING_GROUP_AFD = 7,
  // These statistics-side AF keys are 0x008xxxxx, apart from the VFE AF-statistics keys under
  // TUNING_MODULE_AFSTATS, which are 0x80Dxxxxx.
  TUNING_GROUP_AF = 8,
  TUNING_GROUP_AFR = 9,
};

// VFE modules.
enum : uint32_t {
  // The M digit passed as `module`, giving the key prefix 0x80M. Module 0 makes
  // TuningVfeParamId(0, 0, 0) equal to bit 31 alone, 0x80000000, which is
  // TUNING_ID_COLORCORR_PREVIEW_DEFAULT.
  TUNING_MODULE_COLORCORR = 0x0,
  TUNING_MODULE_COLORCONV = 0x1,
  TUNING_MODULE_MWB = 0x2,
  // A different number from TUNING_GROUP_AWB: the VFE-side white-balance keys (channel gains,
  // statistics configurations) start 0x803, while the statistics-side ones start 0x001.
  TUNING_MODULE_AWB = 0x3,
  TUNING_MODULE_GAMMA = 0x4,
  TUNING_MODULE_BLACKLEVEL = 0x5,
  TUNING_MODULE_ROLLOFF = 0x6,
  TUNING_MODULE_ASF3X3 = 0x7,
  TUNING_MODULE_ASF5X5 = 0x8,
  TUNING_MODULE_LUMAADAPT = 0x9,
  TUNING_MODULE_CHROMASUPP = 0xA,
  // ABF's control section 0F uses indices 1-4: the preview and snapshot index triggers, then the
  // preview and snapshot enable lux-index bytes.
  TUNING_MODULE_ABF = 0xB,
  TUNING_MODULE_BPC = 0xC,
  TUNING_MODULE_AFSTATS = 0xD,
  TUNING_MODULE_SKINTONE = 0xE,
  // 0xF is the largest value the single M digit holds. With section 0x0F and index 0, its enable
  // key would be 0x80F00F00.
  TUNING_MODULE_DEMOSAIC = 0xF,
};

// A module's enable byte ("-Control" key).
constexpr TuningParamId TuningModuleEnableId(uint32_t module) { return TuningVfeParamId(module, 0x0F, 0); }

// Every single value, trigger and module enable the tuning-data service
// answers, named once: X(NAME, identifier, field of TuningParameterBlock[,
// width]) gives TUNING_ID_NAME below, and the service's lookup tables are
// built from the same lists, so that a name and the field it reads cannot part.
// GetIntParam's values, with the width they are widened from (U8_LUMA: a luma
// target that the best-shot adjustment scales; F32_TRUNCATED: a float handed
// out truncated toward zero; U16_WORD: the key's byte and the padding after it).
#define TUNING_INT_PARAMS(X)                                                             \
  X(AWB_INDOOR_INDEX, 0x00100200, AWBIndoorIndex, I32)                                   \
  X(AWB_OUTDOOR_INDEX, 0x00100201, AWBOutdoorIndex, I32)                                 \
  X(AWB_OUTLIER_DIST, 0x00100204, AWBOutlierDist, I32)                                   \
  X(AWB_GREEN_OFF_RG, 0x00100205, AWBGreenOffRG, I32)                                    \
  X(AWB_GREEN_OFF_BG, 0x00100206, AWBGreenOffBG, I32)                                    \
  X(AWB_SKIP_FRAMES_AFTER_CHANGING_VFE, 0x00100207, AWBSkipFramesAfterChangingVFE, U8)   \
  X(AWBEXT_C_CLUSTER_DIST_SQ, 0x00200000, AWBExtCClusterDistSq, U16)                     \
  X(AWBEXT_C_CLUSTER_TO_REF_SQ, 0x00200001, AWBExtCClusterToRefSq, U16)                  \
  X(AWBEXT_A_CLUSTER_THRESH, 0x00200002, AWBExtAClusterThresh, U8)                       \
  X(AWBEXT_F_CLUSTER_THRESH, 0x00200003, AWBExtFClusterThresh, U8)                       \
  X(AWBEXT_DAY_CLUSTER_THRESH, 0x00200004, AWBExtDayClusterThresh, U8)                   \
  X(AWBEXT_OUTDOOR_G_THRESH, 0x00200005, AWBExtOutdoorGThresh, U8)                       \
  X(AWBEXT_OUTDOOR_G_THR_BRT_F, 0x00200006, AWBExtOutdoorGThrBrtF, U8)                   \
  X(AWBEXT_OUTDOOR_G_THR_DARK_F, 0x00200007, AWBExtOutdoorGThrDarkF, U8)                 \
  X(AWBEXT_DAY_CLUSTER_THR_F, 0x00200008, AWBExtDayClusterThrF, U8)                      \
  X(AWBEXT_WB_ALLOW_F_LINE, 0x00200009, AWBExtWBAllowFLine, U8)                          \
  X(AWBEXT_OUT_VALID_SAMPLES_THR, 0x0020000A, AWBExtOutValidSamplesThr, U8)              \
  X(AWBEXT_OUT_GREEN_UP_THRESH, 0x0020000B, AWBExtOutGreenUpThresh, U8)                  \
  X(AWBEXT_RADIUS_SQUARED_THR, 0x0020000C, AWBExtRadiusSquaredThr, I16)                  \
  X(AWBEXT_OUT_G_THRESH_BRIGHT_A, 0x0020000D, AWBExtOutGThreshBrightA, U8)               \
  X(AWBEXT_OUT_G_THRESH_DARK_A, 0x0020000E, AWBExtOutGThreshDarkA, U8)                   \
  X(AWBEXT_DAY_CLUSTER_THR_A, 0x0020000F, AWBExtDayClusterThrA, U8)                      \
  X(AWBEXT_WHITE_WORLD_Y_MIN_RATIO, 0x00200015, AWBExtWhiteWorldYMinRatio, I32)          \
  X(AWBEXT_AGRESSIVENESS, 0x00200016, AWBExtAgressiveness, U8)                           \
  X(AEC_INDOOR_INDEX, 0x00300000, AECIndoorIndex, I32)                                   \
  X(AEC_DEFAULT_LUMA, 0x00300002, AECDefault, U8_LUMA)                                   \
  X(AEC_OUTDOOR_LUMA, 0x00300003, AECOutdoor, U8_LUMA)                                   \
  X(AEC_LOW_LIGHT_LUMA, 0x00300004, AECLowLight, U8_LUMA)                                \
  X(AEC_BACKLIGHT_LUMA, 0x00300005, AECBacklightLuma, U8_LUMA)                           \
  X(AEC_LUMA_TOLERANCE, 0x00300006, AECLumaTolerance, I32)                               \
  X(AEC_ISO100_GAIN, 0x00300008, AECISO100Gain, F32_TRUNCATED)                           \
  X(AEC_OUTDOOR_INDEX, 0x0030000A, AECOutdoorIndex, I32)                                 \
  X(AEC_FIX_FPS_TABLE_INDEX, 0x00300011, AECFixFpsTableIndex, U16)                       \
  X(AEC_HIGH_LUMA_REGION_THRESH, 0x00300013, AECHighLumaRegionThresh, U32)               \
  X(HJR_MAX_FRAMES, 0x00600000, HJRMaxFrames, U8)                                        \
  X(HJR_ONE_TO_TWO_FRAME_OFFSET, 0x00600001, HJR1to2FrameOffset, U8)                     \
  X(HJR_FLAT_AREA_NOISE, 0x00600002, HJRFlatAreaNoise, U8)                               \
  X(HJR_TEXTURE_NOISE, 0x00600003, HJRTextureNoise, U8)                                  \
  X(HJR_TEXTURE_THRESH, 0x00600004, HJRTextureThresh, U8)                                \
  X(HJR_BAYER_FILTER_ENABLE, 0x00600006, HJRBayerFilterEnable, U8)                       \
  X(AF_POSITION_NEAR_END, 0x00800000, AFPositionNearEnd, U16)                            \
  X(AF_POSITION_FAR_END, 0x00800001, AFPositionFarEnd, U16)                              \
  X(AF_POSITION_BOUNDARY, 0x00800002, AFPositionBoundary, U16)                           \
  X(AF_NUM_GROSS_STEPS_BETW_STAT_POINTS, 0x00800003, AFNumGrossStepsBetwStatPoints, U16) \
  X(AF_NUM_FINE_STEPS_BETW_STAT_POINTS, 0x00800004, AFNumFineStepsBetwStatPoints, U16)   \
  X(AF_NUM_FINE_SEARCH_POINTS, 0x00800005, AFNumFineSearchPoints, U16)                   \
  X(AF_UNDERSHOOT_ADJUST, 0x00800007, AFUndershootAdjust, U16)                           \
  X(AF_PROCESS_TYPE, 0x00800008, AFProcessType, U16)                                     \
  X(AF_POSITION_DEFAULT_IN_MACRO, 0x00800009, AFPositionDefaultInMacro, U16)             \
  X(AF_POSITION_DEFAULT_IN_NORMAL, 0x0080000A, AFPositionDefaultInNormal, U16)           \
  X(AF_TOTAL_STEPS, 0x0080000B, AFTotalSteps, U16)                                       \
  X(AF_NUM_STEPS_NEAR_TO_FAR, 0x0080000C, AFNumStepsNearToFar, U16)                      \
  X(AF_INITIAL_CURRENT, 0x0080000E, AFInitialCurrent, U16)                               \
  X(GAMMA_SOLARIZE_REFLECTION, 0x80400004, GammaSolarizeReflection, U8)                  \
  X(BLACKLEVEL_PREVIEW_MAX_INCREASE, 0x80500000, BlackLevelPreview.MaxIncrease, U16)     \
  X(BLACKLEVEL_SNAPSHOT_MAX_INCREASE, 0x80500100, BlackLevelSnapshot.MaxIncrease, U16)   \
  X(ROLLOFF_LUX_INDEX_LOW_LIGHT, 0x80600F02, RolloffLuxIndexLowLight, I32)               \
  X(LUMAADAPT_NUM_ITERATIONS, 0x80900000, LumaAdaptNumIterations, U8)                    \
  X(LUMAADAPT_LOW_PERCENTAGE, 0x80900001, LumaAdaptLowPercentage, U8)                    \
  X(LUMAADAPT_LOW_RANGE, 0x80900002, LumaAdaptLowRange, U8)                              \
  X(LUMAADAPT_HIGH_PERCENTAGE, 0x80900003, LumaAdaptHighPercentage, U8)                  \
  X(LUMAADAPT_HIGH_RANGE, 0x80900004, LumaAdaptHighRange, U8)                            \
  X(ABF_PREVIEW_ENABLE_LUX_INDEX, 0x80B00F03, ABFPreviewEnableLuxIndex, U8)              \
  X(ABF_SNAPSHOT_ENABLE_LUX_INDEX, 0x80B00F04, ABFSnapshotEnableLuxIndex, U8)            \
  X(BPC_MIN_FACTOR, 0x80C00000, BPCMinFactor, U8)                                        \
  X(BPC_MAX_FACTOR, 0x80C00001, BPCMaxFactor, U8)                                        \
  X(AF_FV_METRIC, 0x80D00002, AFFVMetric, U16_WORD)                                      \
  X(SKINTONE_T0, 0x80E00008, SkintoneT0, U8)                                             \
  X(DEMOSAIC_SLOPE_SHIFT, 0x80F00000, DemosaicSlopeShift, U8)

// GetWordParam's raw 32-bit words (an IEEE single for every float key); the
// two computed best-shot gain words are named with the records below.
#define TUNING_WORD_PARAMS(X)                                                              \
  X(AWB_SNOW_BLUE_GAIN_ADJ, 0x00100202, AWBSnowBlueGainAdj)                                \
  X(AWB_BEACH_BLUE_GAIN_ADJ, 0x00100203, AWBBeachBlueGainAdj)                              \
  X(AEC_EXP_INDEX_ADJ_STEP, 0x00300007, AECExpIndexAdjStep)                                \
  X(AEC_MAX_PREVIEW_GAIN_ALLOWED, 0x0030000B, AECMaxPreviewGainAllowed)                    \
  X(AEC_MIN_PREVIEW_GAIN_ALLOWED, 0x0030000C, AECMinPreviewGainAllowed)                    \
  X(AEC_MAX_SNAPSHOT_GAIN_ALLOWED, 0x0030000D, AECMaxSnapshotGainAllowed)                  \
  X(AEC_MIN_SNAPSHOT_GAIN_ALLOWED, 0x0030000E, AECMinSnapshotGainAllowed)                  \
  X(AEC_MAX_SNAPSHOT_EXPOSURE_TIME_ALLOWED, 0x0030000F, AECMaxSnapshotExposureTimeAllowed) \
  X(AEC_AGRESSIVENESS, 0x00300010, AECAgressiveness)                                       \
  X(AF_STEPS_GAIN, 0x0080000D, AFStepsGain)                                                \
  X(BSM_COLORCONV_SAT_FACTOR, 0x80100100, BSMColorConvSatFactor)                           \
  X(AWBEXT_CC_GLOBAL_GAIN, 0x80300201, AWBExtCCGlobalGain)                                 \
  X(ROLLOFF_GAIN_LOW_LIGHT, 0x80600F01, RolloffGainLowLight)                               \
  X(ASF3X3_SHARP_MAX_FACTOR, 0x80700100, Asf3x3SharpMaxFactor)                             \
  X(ASF3X3_SHARP_MIN_DS_FACTOR, 0x80700F03, Asf3x3SharpMinDSFactor)                        \
  X(ASF3X3_SHARP_MAX_DS_FACTOR, 0x80700F04, Asf3x3SharpMaxDSFactor)                        \
  X(ASF5X5_SOFT_FOCUS_DEGREE, 0x80800000, Asf5x5SoftFocusDegree)                           \
  X(ASF5X5_SHARP_MAX_FACTOR, 0x80800001, Asf5x5SharpMaxFactor)                             \
  X(ASF5X5_SHARP_MIN_DS_FACTOR, 0x80800F03, Asf5x5SharpMinDSFactor)                        \
  X(ASF5X5_SHARP_MAX_DS_FACTOR, 0x80800F04, Asf5x5SharpMaxDSFactor)                        \
  X(SKINTONE_H_MIN, 0x80E00000, SkintoneHMin)                                              \
  X(SKINTONE_H_MAX, 0x80E00001, SkintoneHMax)                                              \
  X(SKINTONE_Y_MIN, 0x80E00002, SkintoneYMin)                                              \
  X(SKINTONE_Y_MAX, 0x80E00003, SkintoneYMax)                                              \
  X(SKINTONE_SHY_MIN, 0x80E00004, SkintoneSHYMin)                                          \
  X(SKINTONE_SHY_MAX, 0x80E00005, SkintoneSHYMax)                                          \
  X(SKINTONE_SLY_MIN, 0x80E00006, SkintoneSLYMin)                                          \
  X(SKINTONE_SLY_MAX, 0x80E00007, SkintoneSLYMax)

// GetBoolParam's flag bytes.
#define TUNING_BOOL_PARAMS(X)                                        \
  X(AWBEXT_SELF_CAL_ENABLE, 0x00200017, AWBExtSelfCalEnable)         \
  X(AEC_LINEAR_AFR_SUPPORT, 0x00300012, AECLinearAFRSupport)         \
  X(AEC_DIGITAL_GAIN_SUPPORTED, 0x00300014, AECDigitalGainSupported) \
  X(AF_UNDERSHOOT_PROTECT, 0x00800006, AFUndershootProtect)          \
  X(AF_RESET_LENS_AFTER_SNAP, 0x0080000F, AFResetLensAfterSnap)

// The light-range triggers (section 0F): TuningTrigger records.
#define TUNING_TRIGGERS(X)                                                                \
  X(COLORCORR_SNAPSHOT_TRIGGER, 0x80000F01, ColorCorrSnapshotTrigger)                     \
  X(COLORCORR_PREVIEW_TRIGGER, 0x80000F02, ColorCorrPreviewTrigger)                       \
  X(COLORCONV_TRIGGER, 0x80100F01, ColorConvTrigger)                                      \
  X(GAMMA_SNAPSHOT_LOW_LIGHT_TRIGGER, 0x80400F01, GammaSnapshotLowLightTrigger)           \
  X(GAMMA_SNAPSHOT_OUTDOOR_TRIGGER, 0x80400F02, GammaSnapshotOutdoorTrigger)              \
  X(GAMMA_PREVIEW_LOW_LIGHT_TRIGGER, 0x80400F03, GammaPreviewLowLightTrigger)             \
  X(GAMMA_PREVIEW_OUTDOOR_TRIGGER, 0x80400F04, GammaPreviewOutdoorTrigger)                \
  X(BLACKLEVEL_PREVIEW_LOW_LIGHT_TRIGGER, 0x80500F01, BlackLevelPreviewLowLightTrigger)   \
  X(BLACKLEVEL_SNAPSHOT_LOW_LIGHT_TRIGGER, 0x80500F02, BlackLevelSnapshotLowLightTrigger) \
  X(ASF3X3_LOW_LIGHT_TRIGGER, 0x80700F01, Asf3x3LowLightTrigger)                          \
  X(ASF3X3_OUTDOOR_TRIGGER, 0x80700F02, Asf3x3OutdoorTrigger)                             \
  X(ASF5X5_LOW_LIGHT_TRIGGER, 0x80800F01, Asf5x5LowLightTrigger)                          \
  X(ASF5X5_OUTDOOR_TRIGGER, 0x80800F02, Asf5x5OutdoorTrigger)                             \
  X(CHROMASUPP_SNAPSHOT_LOW_LIGHT_TRIGGER, 0x80A00F01, ChromaSuppSnapshotLowLightTrigger) \
  X(CHROMASUPP_PREVIEW_LOW_LIGHT_TRIGGER, 0x80A00F02, ChromaSuppPreviewLowLightTrigger)   \
  X(ABF_PREVIEW_INDEX, 0x80B00F01, ABFPreviewIndex)                                       \
  X(ABF_SNAPSHOT_INDEX, 0x80B00F02, ABFSnapshotIndex)                                     \
  X(BPC_PREVIEW_LOW_LIGHT_TRIGGER, 0x80C00F01, BPCPreviewLowLightTrigger)                 \
  X(BPC_SNAPSHOT_LOW_LIGHT_TRIGGER, 0x80C00F02, BPCSnapshotLowLightTrigger)

// The modules' enable bytes (the "-Control" keys), 0x80M00F00.
#define TUNING_MODULE_ENABLES(X)                       \
  X(COLORCORR_CONTROL, 0x80000F00, ColorCorrControl)   \
  X(COLORCONV_CONTROL, 0x80100F00, ColorConvControl)   \
  X(GAMMA_CONTROL, 0x80400F00, GammaControl)           \
  X(BLACKLEVEL_CONTROL, 0x80500F00, BlackLevelControl) \
  X(ROLLOFF_CONTROL, 0x80600F00, RolloffControl)       \
  X(ASF3X3_CONTROL, 0x80700F00, Asf3x3Control)         \
  X(ASF5X5_CONTROL, 0x80800F00, Asf5x5Control)         \
  X(CHROMASUPP_CONTROL, 0x80A00F00, ChromaSuppControl) \
  X(ABF_CONTROL, 0x80B00F00, ABFControl)               \
  X(BPC_CONTROL, 0x80C00F00, BPCControl)

// The parameters after id are variadic, so one macro takes both the four-argument rows of
// TUNING_INT_PARAMS and the three-argument rows of the other lists; field and width are dropped.
// Example: X(AEC_DEFAULT_LUMA, 0x00300002, AECDefault, U8_LUMA) becomes constexpr TuningParamId
// TUNING_ID_AEC_DEFAULT_LUMA = 0x00300002;.
#define TUNING_DECLARE_PARAM_ID(name, id, ...) constexpr TuningParamId TUNING_ID_##name = id;
// All five lists expand into one set of namespace-scope constants, so a NAME repeated in two lists
// fails to compile as a redefinition. The macro is undefined right after, so it does not stay
// defined for code that includes this header.
TUNING_INT_PARAMS(TUNING_DECLARE_PARAM_ID)
TUNING_WORD_PARAMS(TUNING_DECLARE_PARAM_ID)
TUNING_BOOL_PARAMS(TUNING_DECLARE_PARAM_ID)
TUNING_TRIGGERS(TUNING_DECLARE_PARAM_ID)
TUNING_MODULE_ENABLES(TUNING_DECLARE_PARAM_ID)
#undef TUNING_DECLARE_PARAM_ID

// Records, by table and index (II), and the identifiers that several components name.
constexpr TuningParamId TUNING_ID_AWB_REFPOINT_BASE = 0x00100100;  // + II (0-8)
// These AWBEXT records share sub-table 0 with the scalar AWBEXT values. Indices 0x11-0x13 sit
// between AWBEXT_DAY_CLUSTER_THR_A (0x0F) and AWBEXT_WHITE_WORLD_Y_MIN_RATIO (0x15).
constexpr TuningParamId TUNING_ID_AWBEXT_MIN_GAINS = 0x00200011;
constexpr TuningParamId TUNING_ID_AWBEXT_MAX_GAINS = 0x00200012;
constexpr TuningParamId TUNING_ID_AWBEXT_SAMPLE_INFLUENCE = 0x00200013;
// Sub-table 1 of group 2: element n of the weight vector is 0x00200100 + n, with n from 0 to 9,
// giving 0x00200100-0x00200109.
constexpr TuningParamId TUNING_ID_AWBEXT_WEIGHT_VECTOR_BASE = 0x00200100;  // + II (0-9)
// Index 1 of AEC sub-table 0, between AEC_INDOOR_INDEX (0x00) and AEC_DEFAULT_LUMA (0x02).
constexpr TuningParamId TUNING_ID_AEC_EXPOSURE_TABLE = 0x00300001;
// Indices 0x15-0x17 follow AEC_DIGITAL_GAIN_SUPPORTED (0x14) in the same sub-table.
constexpr TuningParamId TUNING_ID_AEC_BRIGHT_REGION = 0x00300015;
constexpr TuningParamId TUNING_ID_AEC_DARK_REGION = 0x00300016;
constexpr TuningParamId TUNING_ID_AEC_EXPOSURE_STRETCH = 0x00300017;
// Index 5, between HJR_TEXTURE_THRESH (4) and HJR_BAYER_FILTER_ENABLE (6).
constexpr TuningParamId TUNING_ID_HJR_KTABLE = 0x00600005;
constexpr TuningParamId TUNING_ID_AFD_PARAMS = 0x00700000;
constexpr TuningParamId TUNING_ID_AFR_TABLE = 0x00900000;
// Module 0, section 0: the base is bit 31 alone, and adding II 0-3 gives 0x80000000-0x80000003.
constexpr TuningParamId TUNING_ID_COLORCORR_BASE =
    0x80000000;  // + II: 0 Preview-Default, 1 Preview-LowLight, 2 Snapshot-Default, 3 Snapshot-LowLight
// Color-conversion records take section 0, indices 0-11 (0x80100000-0x8010000B).
// TUNING_ID_BSM_COLORCONV_SAT_FACTOR lives apart in section 1 (0x80100100).
constexpr TuningParamId TUNING_ID_COLORCONV_BASE = 0x80100000;  // + II (0-11)
constexpr TuningParamId TUNING_ID_MWB_BASE = 0x80200000;        // + II (0-5)
// Equals TuningVfeParamId(TUNING_MODULE_MWB, 0x100, 0): section 0x100 puts a 1 in bits 16-19.
// These two words therefore sit outside the 0x80M0SSII layout and differ from every MWB record,
// which keeps that digit 0.
constexpr TuningParamId TUNING_ID_WB_RED_ADJUST = 0x80210000;   // always 1.0
constexpr TuningParamId TUNING_ID_WB_BLUE_ADJUST = 0x80210001;  // best-shot blue-gain factor
// Module 3, section 0, index 0. Section 1 holds the statistics configurations
// (0x80300100-0x80300102), and section 2 index 1 holds TUNING_ID_AWBEXT_CC_GLOBAL_GAIN
// (0x80300201).
constexpr TuningParamId TUNING_ID_CHANNEL_GAINS = 0x80300000;
constexpr TuningParamId TUNING_ID_AWB_STAT_CONFIG_BASE = 0x80300100;  // + II (0-2)
// Preview gammas are section 0, indices 0-3, and index 4 of the same section is
// TUNING_ID_GAMMA_SOLARIZE_REFLECTION (0x80400004). Snapshot gammas are section 1, indices 0-2,
// with no backlight entry.
constexpr TuningParamId TUNING_ID_GAMMA_PREVIEW_BASE = 0x80400000;    // + II: Default, LowLight, Outdoor, Backlight
constexpr TuningParamId TUNING_ID_GAMMA_SNAPSHOT_BASE = 0x80400100;   // + II: Default, LowLight, Outdoor
// The tables are section 0 and the meshes section 1 of module 6, both indexed TL84, A, D65,
// LowLight. The mesh names derived further down follow that order.
constexpr TuningParamId TUNING_ID_ROLLOFF_TABLE_BASE = 0x80600000;    // + II: TL84, A, D65, LowLight
constexpr TuningParamId TUNING_ID_ROLLOFF_MESH_BASE = 0x80600100;     // + II
// Module 7, section 0, indices 0 and 1. Section 1 index 0 is TUNING_ID_ASF3X3_SHARP_MAX_FACTOR.
constexpr TuningParamId TUNING_ID_ASF3X3_REGULAR = 0x80700000;
constexpr TuningParamId TUNING_ID_ASF3X3_LOWLIGHT = 0x80700001;
// Same value as TUNING_ID_ASF5X5_SNAPSHOT_SETTING_BASE: the filter is index 0 of section 1, and
// the settings take indices 1-3 after it. The preview side repeats this layout in section 2.
constexpr TuningParamId TUNING_ID_ASF5X5_SNAPSHOT_FILTER = 0x80800100;
constexpr TuningParamId TUNING_ID_ASF5X5_PREVIEW_FILTER = 0x80800200;
// The derived names add 1-3 to the whole key, which lands in the index byte. For example,
// 0x80800100 + 1 = 0x80800101 is snapshot LowLight, and the range runs up to 0x80800203 for
// preview Bright.
constexpr TuningParamId TUNING_ID_ASF5X5_SNAPSHOT_SETTING_BASE = 0x80800100;  // + SS: 1 LowLight, 2 Normal, 3 Bright
constexpr TuningParamId TUNING_ID_ASF5X5_PREVIEW_SETTING_BASE = 0x80800200;   // + SS
// Module 0xD, section 0: HPF is index 0, window index 1, and index 2 is TUNING_ID_AF_FV_METRIC.
constexpr TuningParamId TUNING_ID_AF_HPF = 0x80D00000;
constexpr TuningParamId TUNING_ID_AF_WINDOW = 0x80D00001;

// The records the VFE blocks read, one by one.
constexpr TuningParamId TUNING_ID_COLORCORR_PREVIEW_DEFAULT = TUNING_ID_COLORCORR_BASE + 0;
constexpr TuningParamId TUNING_ID_COLORCORR_PREVIEW_LOW_LIGHT = TUNING_ID_COLORCORR_BASE + 1;
constexpr TuningParamId TUNING_ID_COLORCORR_SNAPSHOT_DEFAULT = TUNING_ID_COLORCORR_BASE + 2;
constexpr TuningParamId TUNING_ID_COLORCORR_SNAPSHOT_LOW_LIGHT = TUNING_ID_COLORCORR_BASE + 3;
// TL84, A, D65 and LowLight take indices 0-3, the same order as the rolloff tables. Mono, sepia,
// negative and aqua take indices 4-7.
constexpr TuningParamId TUNING_ID_COLORCONV_TL84 = TUNING_ID_COLORCONV_BASE + 0;
constexpr TuningParamId TUNING_ID_COLORCONV_A = TUNING_ID_COLORCONV_BASE + 1;
constexpr TuningParamId TUNING_ID_COLORCONV_D65 = TUNING_ID_COLORCONV_BASE + 2;
constexpr TuningParamId TUNING_ID_COLORCONV_LOW_LIGHT = TUNING_ID_COLORCONV_BASE + 3;
constexpr TuningParamId TUNING_ID_COLORCONV_MONO = TUNING_ID_COLORCONV_BASE + 4;
constexpr TuningParamId TUNING_ID_COLORCONV_SEPIA = TUNING_ID_COLORCONV_BASE + 5;
constexpr TuningParamId TUNING_ID_COLORCONV_NEGATIVE = TUNING_ID_COLORCONV_BASE + 6;
constexpr TuningParamId TUNING_ID_COLORCONV_AQUA = TUNING_ID_COLORCONV_BASE + 7;
constexpr TuningParamId TUNING_ID_AWB_STAT_CONFIG_LOW_LIGHT = TUNING_ID_AWB_STAT_CONFIG_BASE + 0;
constexpr TuningParamId TUNING_ID_AWB_STAT_CONFIG_NORMAL_LIGHT = TUNING_ID_AWB_STAT_CONFIG_BASE + 1;
constexpr TuningParamId TUNING_ID_AWB_STAT_CONFIG_OUTDOOR = TUNING_ID_AWB_STAT_CONFIG_BASE + 2;
constexpr TuningParamId TUNING_ID_GAMMA_PREVIEW_DEFAULT = TUNING_ID_GAMMA_PREVIEW_BASE + 0;
constexpr TuningParamId TUNING_ID_GAMMA_PREVIEW_LOW_LIGHT = TUNING_ID_GAMMA_PREVIEW_BASE + 1;
constexpr TuningParamId TUNING_ID_GAMMA_PREVIEW_OUTDOOR = TUNING_ID_GAMMA_PREVIEW_BASE + 2;
constexpr TuningParamId TUNING_ID_GAMMA_PREVIEW_BACKLIGHT = TUNING_ID_GAMMA_PREVIEW_BASE + 3;
constexpr TuningParamId TUNING_ID_GAMMA_SNAPSHOT_DEFAULT = TUNING_ID_GAMMA_SNAPSHOT_BASE + 0;
constexpr TuningParamId TUNING_ID_GAMMA_SNAPSHOT_LOW_LIGHT = TUNING_ID_GAMMA_SNAPSHOT_BASE + 1;
constexpr TuningParamId TUNING_ID_GAMMA_SNAPSHOT_OUTDOOR = TUNING_ID_GAMMA_SNAPSHOT_BASE + 2;
// Black level keeps preview in section 0 and snapshot in section 1, with the same index layout in
// both. Index 0 is the MaxIncrease word, index 1 the offsets, and index 3 the four-channel record.
constexpr TuningParamId TUNING_ID_BLACKLEVEL_PREVIEW_OFFSETS = 0x80500001;
constexpr TuningParamId TUNING_ID_BLACKLEVEL_SNAPSHOT_OFFSETS = 0x80500101;
constexpr TuningParamId TUNING_ID_BLACKLEVEL_PREVIEW_4CHANNEL = 0x80500003;
constexpr TuningParamId TUNING_ID_BLACKLEVEL_SNAPSHOT_4CHANNEL = 0x80500103;
// 0x80600100-0x80600103. The matching TUNING_ID_ROLLOFF_TABLE_BASE + II records differ only in the
// section byte.
constexpr TuningParamId TUNING_ID_ROLLOFF_MESH_TL84 = TUNING_ID_ROLLOFF_MESH_BASE + 0;
constexpr TuningParamId TUNING_ID_ROLLOFF_MESH_A = TUNING_ID_ROLLOFF_MESH_BASE + 1;
constexpr TuningParamId TUNING_ID_ROLLOFF_MESH_D65 = TUNING_ID_ROLLOFF_MESH_BASE + 2;
constexpr TuningParamId TUNING_ID_ROLLOFF_MESH_LOW_LIGHT = TUNING_ID_ROLLOFF_MESH_BASE + 3;
// 0x80800101. TUNING_ID_ASF5X5_SNAPSHOT_FILTER, at 0x80800100, precedes it in the same section.
constexpr TuningParamId TUNING_ID_ASF5X5_SNAPSHOT_LOW_LIGHT = TUNING_ID_ASF5X5_SNAPSHOT_SETTING_BASE + 1;
constexpr TuningParamId TUNING_ID_ASF5X5_SNAPSHOT_NORMAL = TUNING_ID_ASF5X5_SNAPSHOT_SETTING_BASE + 2;
constexpr TuningParamId TUNING_ID_ASF5X5_SNAPSHOT_BRIGHT = TUNING_ID_ASF5X5_SNAPSHOT_SETTING_BASE + 3;
constexpr TuningParamId TUNING_ID_ASF5X5_PREVIEW_LOW_LIGHT = TUNING_ID_ASF5X5_PREVIEW_SETTING_BASE + 1;
constexpr TuningParamId TUNING_ID_ASF5X5_PREVIEW_NORMAL = TUNING_ID_ASF5X5_PREVIEW_SETTING_BASE + 2;
constexpr TuningParamId TUNING_ID_ASF5X5_PREVIEW_BRIGHT = TUNING_ID_ASF5X5_PREVIEW_SETTING_BASE + 3;
// Module 0xA, section 0, indices 0-3, in the order preview normal, preview low light, snapshot
// normal, snapshot low light.
constexpr TuningParamId TUNING_ID_CHROMASUPP_PREVIEW_NORMAL = 0x80A00000;
constexpr TuningParamId TUNING_ID_CHROMASUPP_PREVIEW_LOW_LIGHT = 0x80A00001;
constexpr TuningParamId TUNING_ID_CHROMASUPP_SNAPSHOT_NORMAL = 0x80A00002;
constexpr TuningParamId TUNING_ID_CHROMASUPP_SNAPSHOT_LOW_LIGHT = 0x80A00003;
// Here snapshot takes index 0 and preview index 1, the reverse of the color-correction and
// chroma-suppression order.
constexpr TuningParamId TUNING_ID_ABF_SNAPSHOT_FILTER = 0x80B00000;
constexpr TuningParamId TUNING_ID_ABF_PREVIEW_FILTER = 0x80B00001;
// Section 1 of module 0xC, indices 0-3. Section 0 holds TUNING_ID_BPC_MIN_FACTOR (0x80C00000) and
// TUNING_ID_BPC_MAX_FACTOR (0x80C00001).
constexpr TuningParamId TUNING_ID_BPC_PREVIEW_NORMAL = 0x80C00100;
constexpr TuningParamId TUNING_ID_BPC_PREVIEW_LOW_LIGHT = 0x80C00101;
constexpr TuningParamId TUNING_ID_BPC_SNAPSHOT_NORMAL = 0x80C00102;
constexpr TuningParamId TUNING_ID_BPC_SNAPSHOT_LOW_LIGHT = 0x80C00103;
