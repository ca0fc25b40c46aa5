// Where the board's own devices sit, for the firmware and for the image
// process that puts their models on the bus.
#pragma once

#include <cstdint>

namespace sensorhub {

// The force-wake lines: "ap_force_wake" at +0, "DRAM" at +4.
inline constexpr uint64_t kForceWakeBase = 0x2'4A91'0000;

// The I2C block of bus 0, its interrupt line, and the slave on it (7-bit
// address; its registers from 0x20 hold the id bytes 0x5A 0x17 0x03 0x01).
inline constexpr uint64_t kI2cBase = 0x2'4A96'0000;
inline constexpr unsigned kI2cLine = 61;
inline constexpr uint8_t kI2cSlave = 0x1D;

// The I2C block of bus 1, its interrupt line, and the motion sensors on
// it (7-bit addresses): the inertial chip, the magnetometer and the
// barometer.
inline constexpr uint64_t kSensorI2cBase = 0x2'4A96'4000;
inline constexpr unsigned kSensorI2cLine = 62;
inline constexpr uint8_t kInertialChip = 0x68;
inline constexpr uint8_t kMagnetometer = 0x0C;
inline constexpr uint8_t kBarometer = 0x76;

// The first GPIO controller and its seven group interrupt lines; the
// host drives pin n's input level through the host register
// kGpioInputRegister + 4 n (the board's connectors and switches).
inline constexpr uint64_t kGpioBase = 0x2'4A94'0000;
inline constexpr unsigned kGpioFirstLine = 63;
inline constexpr uint64_t kGpioInputRegister = 0x2'4A94'1000;
// The host register that starts the board's walk (host/sensorhub_host.h).
inline constexpr uint64_t kWalkRegister = 0x2'4A94'2000;
// The host register that sets the board's turn rate about z (the value: a
// signed count of thousandths of a degree a second).
inline constexpr uint64_t kTurnRegister = 0x2'4A94'2004;
// The host register that makes the board's magnetometer send its next n
// frames (the value) invalid.
inline constexpr uint64_t kCompassFaultRegister = 0x2'4A94'2010;
// The host register that starts the motion the image was given
// (--motion=FILE) from now on (any value).
inline constexpr uint64_t kTrajectoryRegister = 0x2'4A94'2014;

// The baseband's serial port (the modem processor at its far end) and
// its receive interrupt line.
inline constexpr uint64_t kBasebandUartBase = 0x2'4A97'0000;
inline constexpr unsigned kBasebandUartLine = 70;
// The DMA shim that carries the baseband port's bytes (its bank 1), with
// its error, transmit-level and receive-level lines.
inline constexpr uint64_t kBasebandShimBase = 0x2'4A98'0000;
inline constexpr unsigned kBasebandShimErrorLine = 72, kBasebandShimTxLine = 73, kBasebandShimRxLine = 74;
inline constexpr uint32_t kBasebandShimBank = 1;
// The baseband link's handshake lines on the first GPIO controller: line 0
// the modem's wake request (it pulses it when it has frames for a hub that
// is not listening), line 1 the hub's.
inline constexpr uint16_t kBasebandWakePin = 44, kBasebandHubPin = 45;

// The register-sequence engines: the bus controllers "i2cm0" and "i2cm1"
// (I2C-type, each with its companion device) and "spi0", in that order,
// 4 KB apart, four channels each. Engine e's lines from kScmFirstLine +
// 4 e: its type-1, type-0 and error interrupts, then its companion's.
inline constexpr uint64_t kScmBase = 0x2'4A99'0000;
inline constexpr uint32_t kScmEngines = 3, kScmChannels = 4;
inline constexpr unsigned kScmFirstLine = 75;

// The wireless-charging controller on bus 0 (8-bit address 0x48) and the
// first GPIO controller's pin of its interrupt line; the host register
// that makes it send a charger event (the value: bits 0-7 the event's
// code, 8-15 its kind, 16-31 its value).
inline constexpr uint8_t kWirelessCharger = 0x48;
inline constexpr uint16_t kWirelessChargerPin = 43;

// The first GPIO controller's pins of the two light sensors' interrupt
// lines ("als" at 0x72, "als2" at 0x52).
inline constexpr uint16_t kAlsPin = 46, kAls2Pin = 47;
inline constexpr uint64_t kChargerEventRegister = 0x2'4A94'2008;

// The touch controller's serial port (registers as the baseband's port)
// and its receive interrupt line; the host register that makes the
// controller report a tap (the value: X << 16 | Y).
inline constexpr uint64_t kTouchUartBase = 0x2'4A97'4000;
inline constexpr unsigned kTouchUartLine = 71;
inline constexpr uint64_t kTapRegister = 0x2'4A94'200C;

// The camera side's doorbell page (4 KB): the registers the camera links
// ring, at the offsets their descriptors give; the host reads them back.
inline constexpr uint64_t kCameraDoorbellPage = 0x2'2B44'C000;
inline constexpr uint64_t kCameraDoorbellPageSize = 0x1000;

// The trim-pulse generator (a one-shot timer on the hub timer's 24-MHz
// clock) whose line runs to the proximity transceiver's trim input.
inline constexpr uint64_t kTrimPulseBase = 0x2'4A9B'0000;

// The power manager: for each domain of kPowerDomains, in that order, 16
// bytes: the control register at +0, the state register at +4 and the
// third register at +8.
inline constexpr uint64_t kPowerManagerBase = 0x2'4A9A'0000;
inline constexpr uint32_t kPowerDomains[] = {0x01, 0x02, 0x03, 0x07, 0x08, 0x0B, 0x0C, 0x15, 0x16,
                                             0x18, 0x31, 0x42, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x5A};
inline constexpr uint64_t PowerDomainOffset(uint32_t index) { return 0x10 * uint64_t{index}; }

// The always-on register windows the start-up writes: boot register
// defaults, the power-domain fields (at 0x24A800100), the pad fields (at
// 0x24A810200) and the two pad-control words (at 0x24A810104).
struct RegisterWindow {
  uint64_t base;
  uint64_t size;
};
inline constexpr RegisterWindow kAonWindows[] = {
    {0x2'4A05'0000, 0x2000}, {0x2'4A80'0000, 0x1000}, {0x2'4A81'0000, 0x1000}, {0x2'4A84'0000, 0x1000},
    {0x2'4A84'4000, 0x1000}, {0x2'4A84'8000, 0x1000}, {0x2'4A85'0000, 0x1000},
};
inline constexpr uint64_t kDomainFields = 0x2'4A80'0100;
inline constexpr uint64_t kPadFields = 0x2'4A81'0200;
inline constexpr uint64_t kPadControl = 0x2'4A81'0104;

}  // namespace sensorhub
