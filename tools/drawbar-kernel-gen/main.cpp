// zuna-drawbar-kernel-gen: writes the points of the drawbar rate tables' resampling kernel
// (organ/voice/bank/DrawbarKernelShape.h) as a C++ source file of exact hexadecimal floats.
// The build runs it; the output is deterministic.
//
//   zuna-drawbar-kernel-gen <out.cpp>
#include "organ/voice/bank/DrawbarKernelShape.h"
#include "tools/GeneratedSource.h"

#include <cstdio>

int main(int argc, char** argv)
{
    namespace shape = VQVortaDrawbar::kernelshape;
    return zunagen::writeGeneratedSource(argc, argv, "zuna-drawbar-kernel-gen", "VQVortaDrawbar", [](FILE* f) {
        zunagen::writeFloatTable(f, "kResampleKernel", static_cast<size_t>(shape::kKernelPoints), "%a",
                                 [](size_t i) { return shape::point(static_cast<int32_t>(i)); });
    });
}
