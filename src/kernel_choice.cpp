// The program's own choice of kernel; builds that force one for the tests link
// their own definition in place of this file.

#include "kernels.hpp"

kernels::Kernel kernels::chosen() {
    return kernelFor(processor::usableFeaturesHere());
}
