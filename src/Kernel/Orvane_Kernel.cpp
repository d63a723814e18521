// The C++ form of the kernel program (tests only).
#include "KernelReference.h"

namespace kernels::reference {
#include "Orvane_Kernel.h"
}  // namespace kernels::reference
