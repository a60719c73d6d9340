// The ports a run holds: a board whose port another run holds is not seen
// (listed, counted, opened), and each board the run opens has its port
// held from then on.
#include "boardchoice/held_ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "boardchoice/port_pin.h"
#include "simboard/simulation.h"
#include "tests/support/sim_settings.h"
#include "tests/support/temp_folder.h"
#include "usbdevice/identifiers.h"

namespace {

// Another run's lock on a port, held while the object lives.
struct OtherRun {
  OtherRun(const std::string& folder, const std::string& port) {
    std::string error;
    lock = usb::lock_port(usb::port_lock_path(folder, port), fd, error);
  }
  ~OtherRun() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  usb::PortLock lock;
};

std::vector<std::string> ports_of(const std::vector<usb::Enumeration>& listed) {
  std::vector<std::string> ports;
  for (const usb::Enumeration& e : listed) ports.push_back(e.port);
  return ports;
}

class HeldPortsTest : public testing::Test {
 protected:
  std::unique_ptr<usb::Bus> over(std::unique_ptr<usb::Bus> boards) {
    return std::make_unique<usb::HeldPortsBus>(std::move(boards), std::make_unique<usb::HeldPorts>(folder.path()));
  }
  std::unique_ptr<usb::Bus> three_boards() {
    return std::make_unique<sim::Simulation>(settings_of("wait=0,boards=3"), "");
  }
  std::string left_alone(const std::string& port) {
    return "vellamor: the board at port " + port + " is left alone: another run holds its port (lock file \"" +
           usb::port_lock_path(folder.path(), port) + "\")\n";
  }
  TempFolder folder{"held-ports"};
};

TEST_F(HeldPortsTest, ABoardAnotherRunHoldsIsNotSeenAndTheOneOpenedIsHeld) {
  OtherRun other(folder.path(), "1-1");
  ASSERT_EQ(other.lock, usb::PortLock::taken);
  std::unique_ptr<usb::Bus> bus = over(three_boards());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ports_of(bus->enumerations(usb::GUID_OK)), (std::vector<std::string>{"1-2", "1-3"}));
  EXPECT_EQ(bus->device_count(usb::GUID_OK), 2);
  EXPECT_FALSE(bus->opens(usb::GUID_OK, {"1-1", 0}));
  EXPECT_EQ(bus->open_at(usb::GUID_OK, "1-1"), nullptr);
  // Device 0 is the first board seen.
  std::unique_ptr<usb::Port> port = bus->open(usb::GUID_OK, 0);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->enumeration().port, "1-2");
  // Said once, however often the board is passed over.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), left_alone("1-1"));

  // From now on 1-2 is this run's: another run cannot take it, this one still sees it.
  EXPECT_EQ(OtherRun(folder.path(), "1-2").lock, usb::PortLock::held);
  EXPECT_EQ(ports_of(bus->enumerations(usb::GUID_OK)), (std::vector<std::string>{"1-2", "1-3"}));
  EXPECT_NE(bus->open_at(usb::GUID_OK, "1-2"), nullptr);
  // A board only listed is not held.
  EXPECT_EQ(OtherRun(folder.path(), "1-3").lock, usb::PortLock::taken);
}

TEST_F(HeldPortsTest, WithEveryBoardHeldElsewhereThereIsNone) {
  OtherRun first(folder.path(), "1-1"), second(folder.path(), "1-2"), third(folder.path(), "1-3");
  std::unique_ptr<usb::Bus> bus = over(three_boards());
  testing::internal::CaptureStderr();
  EXPECT_EQ(bus->device_count(usb::GUID_OK), 0);
  EXPECT_EQ(bus->open(usb::GUID_OK, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), left_alone("1-1") + left_alone("1-2") + left_alone("1-3"));
}

TEST_F(HeldPortsTest, APinnedRunSeesOnlyItsPortAndSaysNothingOfTheOthers) {
  OtherRun other(folder.path(), "1-1");
  auto ports = std::make_unique<usb::HeldPorts>(folder.path());
  std::string error;
  ASSERT_EQ(ports->hold("1-2", error), usb::PortLock::taken) << error;
  usb::HeldPortsBus bus(std::make_unique<usb::PinnedBus>(three_boards(), "1-2"), std::move(ports));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ports_of(bus.enumerations(usb::GUID_OK)), std::vector<std::string>{"1-2"});
  EXPECT_NE(bus.open(usb::GUID_OK, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The lock folder is chosen when a lock is first needed: a bus without a
// board needs none, so a run that finds none is told nothing of a folder.
TEST_F(HeldPortsTest, TheFolderIsChosenWhenTheFirstLockIsNeeded) {
  for (int boards : {0, 2}) {
    SCOPED_TRACE(boards);
    int chosen = 0;
    auto ports = std::make_unique<usb::HeldPorts>([&] {
      ++chosen;
      return folder.path();
    });
    usb::HeldPortsBus bus(std::make_unique<sim::Simulation>(settings_of("wait=0,boards=" + std::to_string(boards)), ""),
                          std::move(ports));
    EXPECT_EQ(bus.enumerations(usb::GUID_OK).size(), static_cast<std::size_t>(boards));
    EXPECT_EQ(bus.enumerations(usb::GUID_OK).size(), static_cast<std::size_t>(boards));
    EXPECT_EQ(chosen, boards == 0 ? 0 : 1) << "chosen once, and only for a board";
  }
}

}  // namespace
