#!/usr/bin/env bash
# Boots VelmorKavrenFirmware, the sensor hub, under the simulated host
# driver: management bring-up, every endpoint's handshake, the services'
# announcements, commands on shared endpoints, register reads and writes
# on an I2C slave through the "i2c" service (and its refusals), the
# proximity service on its transceiver (a scripted target present in
# MON with its range, then gone; its scans inside the windows of the
# dummy face sensor; its periodic trim on the board's trim pulse; its
# refusals), the light sensor "als" (its refusals, the host's calibration and
# reports of the board's light in lux), the wireless-charging bridge (the
# chip's ids, descriptor and feature report, refusals, charger events), the
# touch-wake bridge (descriptor, report 0x93, refusals, a tap on the board's
# controller with its wake hint, which also wakes the light sensor), the
# aggregate counters "prox" keeps (held until the host enables them, then
# sent seven to a buffer), the profile service's host
# buffer, an endpoint asleep with a report that wakes the host (stored,
# doorbell, forced wake, replay), one second of accelerometer, gyroscope,
# compass and pressure samples from the chip models checked against their
# scripted motion, the motion service "zvl" (ping, a burst of seven commands with
# the seventh refused busy, Configure with the identity report and the
# motion log decoded on the host), the device-motion service's attitude
# records checked against the chip models' motion, a 40-s walk of the board's
# motion chips classified (activity reports 0x2 at rest, 0x20 walking) with its
# steps counted (step reports), the application service's banner,
# relays and scheduled wake, the plug detection of the projector module,
# the baseband link's wake, ping and sleep with the modem model,
# the face-sensor link's record in the camera's ring,
# the stabilisation link's motion packets (the motion library's feed, primed
# with the learnt bias) in the camera's ring,
# the voice trigger (a toy model loaded through host buffers, started, and
# the test harness's final event waking the sleeping host; its refusals;
# three seconds of scripted audio whose tone the toy model detects),
# the audio pipeline (its nodes by index, live records of the board's
# microphones checked sample by sample, the history on the host's wake,
# the DSP's firmware loaded by the high-power chain and read back, the
# refused requests),
# the run-loop watchdog's stop, and a second
# boot stopped by a user panic;
# every ring entry decoded.
set -euo pipefail
"$NB_BUILD/tools/sensorhubhost/sensorhubhost" --image-dir "$NB_BUILD/images"
