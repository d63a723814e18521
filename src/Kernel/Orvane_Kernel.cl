// The OpenCL form of the kernel program. The build runs the C preprocessor over this file and
// embeds the result as openCLProgramSource; it is compiled at device set-up behind the prefix that
// defines GF_OPENCL_SUPPORTS_16F.
#define GF_DEVICE_TARGET_OPENCL 1
#include "Kernel/Orvane_Kernel.h"
