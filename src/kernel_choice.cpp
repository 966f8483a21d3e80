// The program adds with the widest kernel this processor runs. This is the
// only definition of chosenKernel in the program; builds that force a kernel
// for the tests link their own in its place.

#include "digits.hpp"

digits::Kernel digits::chosenKernel() {
    return widestKernel();
}
