// The description of the GPU the effect renders on and of the operating system, for the log and
// for the custom UI's "GPU:" line.
#pragma once

#include <string>

struct SystemInfo;

// Fills the GPU model (when the first adapter can be identified) and the OS version of `info`,
// and logs them. Callers hold SharedState's lock over it (SharedState::withSystemInfo).
void CollectSystemInfo(SystemInfo& info);

// The short model name in an adapter description ("NVIDIA GeForce RTX 3080 Ti" gives
// "RTX 3080"), or the description itself when it names no known family and number.
std::string ExtractGPUModel(const std::string& description);

// Describes the GPU when no model name is stored yet; the render paths call it at every GPU render.
void DescribeGPUIfUnknown();
