/*
 * Owns the FFT buffers and the plan, making the planner thread-safe before the first plan is
 * created.
 */
#include "analysis/FFTTransform.h"

#include <cstddef>
#include <mutex>

namespace listener {

namespace {

void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

} // namespace

FFTTransform::FFTTransform(int size)
{
    makePlannerThreadSafe();
    in_ = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(size)));
    out_ = static_cast<fftwf_complex*>(
        fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(size / 2 + 1)));
    // A real input of size samples has size / 2 + 1 distinct bins: 8192 samples give 4097.
    if (in_ && out_)
        plan_ = fftwf_plan_dft_r2c_1d(size, in_, out_, FFTW_ESTIMATE);
}

FFTTransform::~FFTTransform()
{
    if (plan_)
        fftwf_destroy_plan(plan_);
    fftwf_free(out_);
    fftwf_free(in_);
}

} // namespace listener
