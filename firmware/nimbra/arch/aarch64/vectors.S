// EL1 exception vectors, exception entry and return.
//
// TPIDR_EL1 is the per-CPU context register: it points at the running
// thread's 828-byte saved context (x0..x30 at 0, sp 248, pc 256, pstate
// 264). Entry from a thread (EL1t) saves every general register there and
// runs the handler on the exception stack; the way out restores whichever
// context the register names by then (the pick may have changed it) and
// returns into it. An exception taken while already on the exception stack
// (EL1h) is fatal.

.macro SAVE_CONTEXT
        stp     x0, x1, [sp, #-16]!
        mrs     x0, tpidr_el1
        stp     x2, x3, [x0, #16]
        stp     x4, x5, [x0, #32]
        stp     x6, x7, [x0, #48]
        stp     x8, x9, [x0, #64]
        stp     x10, x11, [x0, #80]
        stp     x12, x13, [x0, #96]
        stp     x14, x15, [x0, #112]
        stp     x16, x17, [x0, #128]
        stp     x18, x19, [x0, #144]
        stp     x20, x21, [x0, #160]
        stp     x22, x23, [x0, #176]
        stp     x24, x25, [x0, #192]
        stp     x26, x27, [x0, #208]
        stp     x28, x29, [x0, #224]
        str     x30, [x0, #240]
        ldp     x2, x3, [sp], #16
        stp     x2, x3, [x0, #0]
        mrs     x2, sp_el0
        str     x2, [x0, #248]
        mrs     x2, elr_el1
        str     x2, [x0, #256]
        mrs     x2, spsr_el1
        str     x2, [x0, #264]
.endm

        .text
        .global _arm_exception_return
_arm_exception_return:
        mrs     x0, tpidr_el1
        ldr     x2, [x0, #248]
        msr     sp_el0, x2
        ldr     x2, [x0, #256]
        msr     elr_el1, x2
        ldr     x2, [x0, #264]
        msr     spsr_el1, x2
        ldp     x2, x3, [x0, #16]
        ldp     x4, x5, [x0, #32]
        ldp     x6, x7, [x0, #48]
        ldp     x8, x9, [x0, #64]
        ldp     x10, x11, [x0, #80]
        ldp     x12, x13, [x0, #96]
        ldp     x14, x15, [x0, #112]
        ldp     x16, x17, [x0, #128]
        ldp     x18, x19, [x0, #144]
        ldp     x20, x21, [x0, #160]
        ldp     x22, x23, [x0, #176]
        ldp     x24, x25, [x0, #192]
        ldp     x26, x27, [x0, #208]
        ldp     x28, x29, [x0, #224]
        ldr     x30, [x0, #240]
        ldp     x0, x1, [x0, #0]
        eret

// Each entry: save, call the C side with a kind (0 sync, 1 IRQ, 2 FIQ,
// 3 SError), return through the context register.
.macro THREAD_ENTRY kind
        .balign 0x80
        SAVE_CONTEXT
        mov     x0, #\kind
        bl      _arm_exception
        b       _arm_exception_return
.endm

.macro FATAL_ENTRY kind
        .balign 0x80
        mov     x0, #\kind
        mrs     x1, esr_el1
        mrs     x2, far_el1
        mrs     x3, elr_el1
        b       _arm_exception_fatal
.endm

        .balign 0x800
        .global _arm_vectors
_arm_vectors:
        THREAD_ENTRY 0          // current EL, SP_EL0: threads and boot
        THREAD_ENTRY 1
        THREAD_ENTRY 2
        THREAD_ENTRY 3
        FATAL_ENTRY 0           // current EL, SP_EL1: inside a handler
        FATAL_ENTRY 1
        FATAL_ENTRY 2
        FATAL_ENTRY 3
        FATAL_ENTRY 4           // lower EL: nothing runs there
        FATAL_ENTRY 5
        FATAL_ENTRY 6
        FATAL_ENTRY 7
        FATAL_ENTRY 4
        FATAL_ENTRY 5
        FATAL_ENTRY 6
        FATAL_ENTRY 7
