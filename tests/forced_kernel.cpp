// The kernel choice of a test build of the program: the kernel named by
// FIBONACCI_KERNEL, whatever the processor offers, so that every kernel runs
// the whole suite. Linked in place of the program's own kernel_choice.cpp.

#include "kernels.hpp"

kernels::Kernel kernels::chosen() {
    return Kernel::FIBONACCI_KERNEL;
}
