// Register switch between fibers (x86-64, System V ABI).
//
// simcore_fiber_swap(void** save_sp, void* new_sp)
//   Pushes the callee-saved registers, the SSE control/status word and the
//   x87 control word on the current stack, stores the stack pointer in
//   *save_sp, loads new_sp and pops the same frame from there. Everything
//   else is caller-saved and already spilled by the compiler.
//
// simcore_fiber_trampoline
//   Where a fresh fiber's first swap returns to: its prepared frame holds
//   the start routine in rbx and its argument in r12. The frame pointer is
//   cleared so that a backtrace of the fiber ends here.

	.text
	.globl simcore_fiber_swap
	.type simcore_fiber_swap, @function
	.p2align 4
simcore_fiber_swap:
	pushq %rbp
	pushq %rbx
	pushq %r12
	pushq %r13
	pushq %r14
	pushq %r15
	subq $16, %rsp
	stmxcsr 8(%rsp)
	fnstcw (%rsp)
	movq %rsp, (%rdi)
	movq %rsi, %rsp
	fldcw (%rsp)
	ldmxcsr 8(%rsp)
	addq $16, %rsp
	popq %r15
	popq %r14
	popq %r13
	popq %r12
	popq %rbx
	popq %rbp
	ret
	.size simcore_fiber_swap, .-simcore_fiber_swap

	.globl simcore_fiber_trampoline
	.type simcore_fiber_trampoline, @function
	.p2align 4
simcore_fiber_trampoline:
	xorl %ebp, %ebp
	movq %r12, %rdi
	callq *%rbx
	ud2
	.size simcore_fiber_trampoline, .-simcore_fiber_trampoline

	.section .note.GNU-stack,"",@progbits
