// Reset entry of a Nimbra image on a 64-bit Arm core at EL1.
//
// Masks every exception, opens the floating-point unit, installs the
// vectors, clears the zero-fill area, then runs the port's start-up on the
// image's boot stack (its configuration's init stack) at EL1t: threads run
// on SP_EL0 and every exception on the exception stack (SP_EL1).
        .section .text.boot, "ax"
        .global _start
_start:
        msr     daifset, #0xf
        mov     x0, #(3 << 20)                  // CPACR_EL1.FPEN: no traps
        msr     cpacr_el1, x0
        ldr     x0, =_arm_vectors
        msr     vbar_el1, x0
        isb
        ldr     x0, =__bss_start
        ldr     x1, =__bss_end
1:      cmp     x0, x1
        b.hs    2f
        str     xzr, [x0], #8
        b       1b
2:      ldr     x0, =_arm_exception_stack_top
        mov     sp, x0                          // SP_EL1
        ldr     x0, =NBRK_image_config
        ldr     x1, [x0, #8]                    // init_stack
        ldr     x2, [x0, #16]                   // init_stack_size
        add     x1, x1, x2
        and     x1, x1, #~15
        msr     spsel, #0
        mov     sp, x1                          // SP_EL0: the boot context
        ldr     x29, =0x7777777777777700        // the end of a backtrace
        mov     x30, xzr
        bl      _arm_port_start
3:      wfi
        b       3b

        .bss
        .balign 16
_arm_exception_stack:
        .skip   16384
_arm_exception_stack_top:
