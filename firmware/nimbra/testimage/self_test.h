// The kernel's self-test: runs on the boot context once the kernel is up
// (an image's main), writes each result to `console` and ends with a
// deliberate double free, which stops the image.
#pragma once

void _nbrk_kernel_self_test(void (*console)(const char* line));
