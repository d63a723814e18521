// stb_image's and stb_image_write's code for the simulated hosts where no system library brings
// it (Debian's libstb does on Linux; the Windows build has none).
#ifdef _WIN32
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#endif
