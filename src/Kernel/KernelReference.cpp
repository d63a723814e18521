// The C++ form of the kernel program (tests only).
#include "Kernel/KernelReference.h"

namespace kernels::reference {
#include "Kernel/Orvane_Kernel.h"
}  // namespace kernels::reference
