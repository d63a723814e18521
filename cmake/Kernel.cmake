# The kernel program's three forms (OpenCL C text, CUDA module, C++ reference for tests).
# orvane_add_kernel_module(<target>) adds the forms the effect library links.
function(orvane_add_kernel_module target)
endfunction()
