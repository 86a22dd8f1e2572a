#pragma once
// One real-to-complex FFT of a fixed size with its own buffers, for the analysis code.
//
// FFTW is linked privately into whatever links this library (see analysis/CMakeLists.txt): the
// plug-in's module has a planner of its own, which no other plug-in in the host shares. Its
// instances share it among themselves, so the first transform made makes planning thread-safe,
// once. When the module is unloaded (or the program ends), FFTW's planner state is freed as soon
// as no transform is left (fftwf_cleanup, which would break every plan of a shared FFTW: it is
// safe only because this copy is private).

#include <fftw3.h>

namespace listener {

class FFTTransform {
public:
    // Any thread. valid() is false when the buffers or the plan could not be made.
    explicit FFTTransform(int size);
    ~FFTTransform();
    FFTTransform(const FFTTransform&) = delete;
    FFTTransform& operator=(const FFTTransform&) = delete;

    bool valid() const { return plan_ != nullptr; }
    float* input() { return in_; }
    const fftwf_complex* output() const { return out_; }
    void execute() { fftwf_execute(plan_); }

private:
    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

} // namespace listener
