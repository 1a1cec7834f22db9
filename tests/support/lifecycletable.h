// The services' life cycles as one table of rows, checked over a scripted driver:
// from a state, an operation (with one driver command refused, or none) gives
// an answer, sends the driver its life-cycle commands in that order and leaves
// the service in a state, holding a driver exactly while it is open and the
// client's settings view while it is open or suspended. The sensor's and the
// flash's services share one life cycle; the rows where they differ say whose.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "scripteddriver.h"
#include "servicelifecycle.h"

namespace camera::test {

// A driver's life-cycle commands by what they do; each service has its own codes.
enum class Command : uint8_t { None, PowerUp, PowerDown, Start, Stop, Reset };

struct LifeCycleCommands {
  uint32_t powerUp, powerDown, start, stop, reset;

  uint32_t Code(Command command) const {
    // clang-format off
    switch (command) {
      case Command::None: return 0;
      case Command::PowerUp: return powerUp;
      case Command::PowerDown: return powerDown;
      case Command::Start: return start;
      case Command::Stop: return stop;
      case Command::Reset: return reset;
    }
    // clang-format on
    return 0;
  }
};

// Whose row: both services', or one's where they differ.
enum class Whose : uint8_t { Both, Sensor, Flash };

struct LifeCycleRow {
  Whose whose;
  ServiceState from;
  ServiceOperation operation;
  Command refused;  // the driver command that fails with 1, or none
  PvlResult answer;
  std::vector<Command> sent;
  ServiceState to;
};

// Each operation is taken in one state only by the sensor; the flash answers 0 to a
// repeated one. Stop leaves the sensor's Started even when the sensor refuses to
// stop, while a stop the LED refuses leaves the flash started.
inline std::vector<LifeCycleRow> LifeCycleRows(Whose service) {
  using St = ServiceState;
  using Op = ServiceOperation;
  using C = Command;
  using W = Whose;
  const LifeCycleRow rows[] = {
      // whose, from, operation, refused, answer, sent, to
      {W::Both, St::Detected, Op::Initialize, C::None, PVL_OK, {C::PowerUp}, St::Initialized},
      {W::Both, St::Detected, Op::Initialize, C::PowerUp, PVL_E_FAIL, {C::PowerUp}, St::Detected},
      {W::Sensor, St::Detected, Op::Uninitialize, C::None, PVL_E_NOTREADY, {}, St::Detected},
      {W::Flash, St::Detected, Op::Uninitialize, C::None, PVL_OK, {}, St::Detected},
      {W::Both, St::Detected, Op::Start, C::None, PVL_E_NOTREADY, {}, St::Detected},
      {W::Both, St::Detected, Op::Stop, C::None, PVL_E_NOTREADY, {}, St::Detected},
      {W::Both, St::Detected, Op::Reset, C::None, PVL_E_NOTREADY, {}, St::Detected},
      {W::Both, St::Detected, Op::Suspend, C::None, PVL_E_NOTREADY, {}, St::Detected},
      {W::Both, St::Detected, Op::Resume, C::None, PVL_E_NOTREADY, {}, St::Detected},

      {W::Both, St::Suspended, Op::Initialize, C::None, PVL_E_NOTREADY, {}, St::Suspended},
      {W::Both, St::Suspended, Op::Uninitialize, C::None, PVL_E_NOTREADY, {}, St::Suspended},
      {W::Both, St::Suspended, Op::Start, C::None, PVL_E_NOTREADY, {}, St::Suspended},
      {W::Both, St::Suspended, Op::Stop, C::None, PVL_E_NOTREADY, {}, St::Suspended},
      {W::Both, St::Suspended, Op::Reset, C::None, PVL_E_NOTREADY, {}, St::Suspended},
      {W::Sensor, St::Suspended, Op::Suspend, C::None, PVL_E_NOTREADY, {}, St::Suspended},
      {W::Flash, St::Suspended, Op::Suspend, C::None, PVL_OK, {}, St::Suspended},
      {W::Both, St::Suspended, Op::Resume, C::None, PVL_OK, {C::PowerUp}, St::Initialized},
      {W::Both, St::Suspended, Op::Resume, C::PowerUp, PVL_E_FAIL, {C::PowerUp}, St::Suspended},

      {W::Sensor, St::Initialized, Op::Initialize, C::None, PVL_E_NOTREADY, {}, St::Initialized},
      {W::Flash, St::Initialized, Op::Initialize, C::None, PVL_OK, {}, St::Initialized},
      {W::Both, St::Initialized, Op::Uninitialize, C::None, PVL_OK, {C::PowerDown}, St::Detected},
      {W::Both, St::Initialized, Op::Uninitialize, C::PowerDown, PVL_E_FAIL, {C::PowerDown}, St::Detected},
      {W::Both, St::Initialized, Op::Start, C::None, PVL_OK, {C::Start}, St::Started},
      {W::Both, St::Initialized, Op::Start, C::Start, PVL_E_FAIL, {C::Start}, St::Initialized},
      {W::Sensor, St::Initialized, Op::Stop, C::None, PVL_E_NOTREADY, {}, St::Initialized},
      {W::Flash, St::Initialized, Op::Stop, C::None, PVL_OK, {}, St::Initialized},
      {W::Both, St::Initialized, Op::Reset, C::None, PVL_OK, {C::Reset}, St::Initialized},
      {W::Both, St::Initialized, Op::Reset, C::Reset, PVL_E_FAIL, {C::Reset}, St::Initialized},
      {W::Both, St::Initialized, Op::Suspend, C::None, PVL_OK, {C::PowerDown}, St::Suspended},
      {W::Both, St::Initialized, Op::Suspend, C::PowerDown, PVL_E_FAIL, {C::PowerDown}, St::Initialized},
      {W::Sensor, St::Initialized, Op::Resume, C::None, PVL_E_NOTREADY, {}, St::Initialized},
      {W::Flash, St::Initialized, Op::Resume, C::None, PVL_OK, {}, St::Initialized},

      {W::Both, St::Started, Op::Initialize, C::None, PVL_E_NOTREADY, {}, St::Started},
      {W::Both, St::Started, Op::Uninitialize, C::None, PVL_OK, {C::Stop, C::PowerDown}, St::Detected},
      {W::Sensor, St::Started, Op::Uninitialize, C::Stop, PVL_E_FAIL, {C::Stop}, St::Initialized},
      {W::Flash, St::Started, Op::Uninitialize, C::Stop, PVL_E_FAIL, {C::Stop}, St::Started},
      {W::Both, St::Started, Op::Uninitialize, C::PowerDown, PVL_E_FAIL, {C::Stop, C::PowerDown}, St::Detected},
      {W::Sensor, St::Started, Op::Start, C::None, PVL_E_NOTREADY, {}, St::Started},
      {W::Flash, St::Started, Op::Start, C::None, PVL_OK, {}, St::Started},
      {W::Both, St::Started, Op::Stop, C::None, PVL_OK, {C::Stop}, St::Initialized},
      {W::Sensor, St::Started, Op::Stop, C::Stop, PVL_E_FAIL, {C::Stop}, St::Initialized},
      {W::Flash, St::Started, Op::Stop, C::Stop, PVL_E_FAIL, {C::Stop}, St::Started},
      {W::Both, St::Started, Op::Reset, C::None, PVL_OK, {C::Stop, C::Reset}, St::Initialized},
      {W::Sensor, St::Started, Op::Reset, C::Stop, PVL_OK, {C::Stop, C::Reset}, St::Initialized},
      {W::Flash, St::Started, Op::Reset, C::Stop, PVL_OK, {C::Stop, C::Reset}, St::Started},
      {W::Both, St::Started, Op::Suspend, C::None, PVL_E_NOTREADY, {}, St::Started},
      {W::Both, St::Started, Op::Resume, C::None, PVL_E_NOTREADY, {}, St::Started},
  };
  std::vector<LifeCycleRow> out;
  for (const LifeCycleRow& row : rows)
    if (row.whose == Whose::Both || row.whose == service) out.push_back(row);
  return out;
}

inline const char* CommandName(Command command) {
  // clang-format off
  switch (command) {
    case Command::None: return "None";
    case Command::PowerUp: return "PowerUp";
    case Command::PowerDown: return "PowerDown";
    case Command::Start: return "Start";
    case Command::Stop: return "Stop";
    case Command::Reset: return "Reset";
  }
  // clang-format on
  return "Other";
}

inline const char* StateName(ServiceState state) {
  // clang-format off
  switch (state) {
    case ServiceState::Detecting: return "Detecting";
    case ServiceState::Detected: return "Detected";
    case ServiceState::Suspended: return "Suspended";
    case ServiceState::Initialized: return "Initialized";
    case ServiceState::Started: return "Started";
  }
  // clang-format on
  return "?";
}

inline const char* OperationName(ServiceOperation operation) {
  // clang-format off
  switch (operation) {
    case ServiceOperation::Initialize: return "Initialize";
    case ServiceOperation::Uninitialize: return "Uninitialize";
    case ServiceOperation::Start: return "Start";
    case ServiceOperation::Stop: return "Stop";
    case ServiceOperation::Reset: return "Reset";
    case ServiceOperation::Suspend: return "Suspend";
    case ServiceOperation::Resume: return "Resume";
  }
  // clang-format on
  return "?";
}

// "Started_Stop", or "Started_Stop_StopRefused" when the driver refuses a command.
inline std::string RowName(const ::testing::TestParamInfo<LifeCycleRow>& info) {
  const LifeCycleRow& row = info.param;
  std::string name = std::string(StateName(row.from)) + "_" + OperationName(row.operation);
  if (row.refused != Command::None) name += std::string("_") + CommandName(row.refused) + "Refused";
  return name;
}

inline std::ostream& operator<<(std::ostream& os, const LifeCycleRow& row) {
  os << StateName(row.from) << " " << OperationName(row.operation);
  if (row.refused != Command::None) os << ", the driver refusing " << CommandName(row.refused);
  return os;
}

// Over a ScriptedServiceTest fixture `Base` of a service whose driver class is
// `driverClass` and whose driver commands are `commands`.
template <class Base>
class LifeCycleTableTest : public Base, public ::testing::WithParamInterface<LifeCycleRow> {
 protected:
  void CheckRow(uint32_t driverClass, const LifeCycleCommands& commands) {
    const LifeCycleRow& row = this->GetParam();
    Reach(row.from, driverClass);
    if (this->HasFatalFailure()) return;
    this->script_.calls.clear();
    const uint32_t refused = commands.Code(row.refused);
    if (refused) this->script_.answers[refused] = PVL_E_FAIL;

    EXPECT_EQ(Apply(row.operation, driverClass), row.answer);
    std::vector<uint32_t> sent, expected;
    for (const DriverCall& call : this->script_.calls)
      for (Command command : {Command::PowerUp, Command::PowerDown, Command::Start, Command::Stop, Command::Reset})
        if (call.command == commands.Code(command)) sent.push_back(call.command);
    for (Command command : row.sent) expected.push_back(commands.Code(command));
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(this->Self()->GetState(), row.to);
    const bool open = row.to == ServiceState::Initialized || row.to == ServiceState::Started;
    EXPECT_EQ(this->Self()->HoldsDriver(), open);
    EXPECT_EQ(this->Self()->HoldsConfiguration(), open);
    EXPECT_EQ(this->Self()->HoldsSettings(), open || row.to == ServiceState::Suspended);
    this->script_.answers.erase(refused);
  }

 private:
  // A new service brought to `state` by its own operations.
  void Reach(ServiceState state, uint32_t driverClass) {
    ASSERT_EQ(PVL_OK, this->Create());
    if (state == ServiceState::Detected) return;
    ASSERT_EQ(PVL_OK, this->service_->Initialize(driverClass, &this->view_));
    if (state == ServiceState::Started) {
      ASSERT_EQ(PVL_OK, this->service_->Start());
    }
    if (state == ServiceState::Suspended) {
      ASSERT_EQ(PVL_OK, this->service_->Suspend());
    }
    ASSERT_EQ(this->Self()->GetState(), state);
  }

  PvlResult Apply(ServiceOperation operation, uint32_t driverClass) {
    auto* service = this->service_.Get();
    // clang-format off
    switch (operation) {
      case ServiceOperation::Initialize: return service->Initialize(driverClass, &this->view_);
      case ServiceOperation::Uninitialize: return service->Uninitialize();
      case ServiceOperation::Start: return service->Start();
      case ServiceOperation::Stop: return service->Stop();
      case ServiceOperation::Reset: return service->Reset();
      case ServiceOperation::Suspend: return service->Suspend();
      case ServiceOperation::Resume: return service->Resume();
    }
    // clang-format on
    return PVL_E_FAIL;
  }
};

}  // namespace camera::test

inline void PrintTo(ServiceState state, std::ostream* os) { *os << camera::test::StateName(state); }
