#include "analysis/FFTTransform.h"

#include <cstddef>
#include <mutex>

namespace listener {

namespace {

// Constant-initialised, so that they work until the last static destructor of the module.
constinit std::mutex plannerMutex;
constinit bool plannerSafe = false; // planning was made thread-safe
constinit int liveTransforms = 0;
constinit bool planned = false; // a plan was made since the last clean-up
constinit bool ending = false; // the module is being unloaded, or the program ends

// Under plannerMutex.
void cleanUpWhenUnused()
{
    if (ending && liveTransforms == 0 && planned) {
        fftwf_cleanup();
        planned = false;
    }
}

// The module's exit frees the planner's state, or leaves that to the last transform when one
// still lives (a work thread that the module's exit has yet to join).
struct CleanUpAtExit {
    ~CleanUpAtExit()
    {
        std::lock_guard guard(plannerMutex);
        ending = true;
        cleanUpWhenUnused();
    }
} cleanUpAtExit;

} // namespace

FFTTransform::FFTTransform(int size)
{
    {
        std::lock_guard guard(plannerMutex);
        if (!plannerSafe) {
            fftwf_make_planner_thread_safe();
            plannerSafe = true;
        }
        ++liveTransforms;
        planned = true;
    }
    in_ = static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(size)));
    out_ = static_cast<fftwf_complex*>(
        fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(size / 2 + 1)));
    if (in_ && out_)
        plan_ = fftwf_plan_dft_r2c_1d(size, in_, out_, FFTW_ESTIMATE);
}

FFTTransform::~FFTTransform()
{
    if (plan_)
        fftwf_destroy_plan(plan_);
    fftwf_free(out_);
    fftwf_free(in_);
    std::lock_guard guard(plannerMutex);
    --liveTransforms;
    cleanUpWhenUnused();
}

} // namespace listener
