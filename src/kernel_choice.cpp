// The program's own choice of kernel; builds that force one for the tests link
// their own definition in place of this file.

#include "digits.hpp"

digits::Kernel digits::chosenKernel() {
    return widestKernel();
}
