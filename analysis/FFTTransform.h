#pragma once
// One real-to-complex FFT of a fixed size with its own buffers, for the analysis code. FFTW's
// planner is shared by everything in the process (other plug-ins in the same host too): the
// first transform made makes it safe to plan from several threads, once for the whole process.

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
