// A scenario file of host commands for the camera image, one step a line
// (the host runners' scenario text, tools/runner: words, "quoted text",
// # comments, numbers decimal or 0x-hex), played on the image's clock so
// that its transcript is the same on every run:
//
//   board ID                 the board id (before boot; 0xC4 by default)
//   arg INDEX VALUE          boot argument INDEX (before boot)
//   sensor CHANNEL BUS CHIP INTERFACE
//                            a model of the chip CHIP (its id word) on
//                            camera bus BUS, found by channel CHANNEL's
//                            capture, its frames on sensor interface
//                            INTERFACE (before boot)
//   boot                     starts the image (the newest controller, the
//                            host's file folder tools/isphost/fixtures)
//   command ID SIZE [FIELD=VALUE]...
//                            a record of SIZE bytes on "IO", ID a number or
//                            a CISP_CMD_ name; ch=C the channel (at +8),
//                            reply=N the reply length (SIZE without it),
//                            expect=S the status it must come back with,
//                            +OFFSET=VALUE a u32 at OFFSET, +OFFSET/2=VALUE
//                            a u16 and +OFFSET/1=VALUE a byte;
//                            reply+OFFSET[/WIDTH]=VALUE what the reply
//                            must hold there (the same widths)
//   lend POOL TAG SIZE...    a host buffer lent to pool POOL: one plane of
//                            SIZE bytes, or up to four planes of the sizes
//   take COUNT               COUNT blocks taken back on "BUF_T2H" (answered)
//   t2h COUNT                "IO_T2H" served until COUNT messages came
//   wait "TEXT"              waits until the image logs a line holding TEXT
//   pass MS                  lets MS milliseconds of the image's time pass
#pragma once

#include <string>

#include "scenario.h"

namespace isphost {

// Parses and plays `text` against the image executable; false with *why
// ("line N: ...") when a line is no step or a step fails.
bool PlayScenario(std::string const& executable, std::string const& text, Say const& say, std::string* why);

}  // namespace isphost
