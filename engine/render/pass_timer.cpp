/*
 * Measures each pass with a CPU clock and a GL elapsed-time query, and reports both per frame.
 * start_frame picks one of four slots and harvests its old queries, begin and end bracket a pass
 * and file its query in that slot, and finish_frame copies out the results. Query ids circulate
 * between the slots and a free list.
 */
#include "engine/render/pass_timer.hpp"

#include <algorithm>

namespace engine {

PassTimer::~PassTimer() {
    // A finished query sits either in a slot or in the free list. Deleting them needs the GL
    // context still current.
    for (auto& slot : slots_)
        for (auto& [_, q] : slot.queries) glDeleteQueries(1, &q);
    if (!free_queries_.empty()) glDeleteQueries(static_cast<GLsizei>(free_queries_.size()), free_queries_.data());
}

std::size_t PassTimer::add(std::string path) {
    paths_.push_back(std::move(path));
    cpu_ms_.push_back(0.0);
    ran_.push_back(false);
    gpu_ms_.emplace_back();
    return paths_.size() - 1;
}

void PassTimer::start_frame(std::size_t frame) {
    std::fill(cpu_ms_.begin(), cpu_ms_.end(), 0.0);
    std::fill(ran_.begin(), ran_.end(), false);
    // Frame 6 uses slot 2, last filled by frame 2 when frame numbers rise by one.
    slot_ = frame % kSlots;
    Slot& slot = slots_[slot_];
    if (slot.queries.empty()) return;
    // One pending query drops the whole slot, as a partial sum would understate a pass that ran
    // for several cameras.
    bool all = true;
    for (const auto& [_, q] : slot.queries) {
        GLint available = 0;
        glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &available);
        if (available == 0) all = false;
    }
    if (all) {
        std::vector<double> sum(paths_.size(), 0.0);
        std::vector<bool> seen(paths_.size(), false);
        for (const auto& [pass, q] : slot.queries) {
            GLuint64 ns = 0;
            glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
            sum[pass] += static_cast<double>(ns) / 1.0e6;
            seen[pass] = true;
        }
        // A pass without queries in this slot keeps its earlier GPU time.
        for (std::size_t p = 0; p < paths_.size(); ++p)
            if (seen[p]) gpu_ms_[p] = sum[p];
    }
    for (const auto& [_, q] : slot.queries) free_queries_.push_back(q);
    slot.queries.clear();
}

// Passes must not nest: GL allows one active GL_TIME_ELAPSED query, and the open pass is held in
// single fields.
void PassTimer::begin(std::size_t pass) {
    open_pass_ = pass;
    ran_[pass] = true;
    open_since_ = std::chrono::steady_clock::now();
    if (free_queries_.empty()) {
        GLuint q = 0;
        glGenQueries(1, &q);
        free_queries_.push_back(q);
    }
    open_query_ = free_queries_.back();
    free_queries_.pop_back();
    glBeginQuery(GL_TIME_ELAPSED, open_query_);
}

void PassTimer::end() {
    if (open_pass_ == kNone) return;
    glEndQuery(GL_TIME_ELAPSED);
    slots_[slot_].queries.emplace_back(open_pass_, open_query_);
    cpu_ms_[open_pass_] +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - open_since_).count();
    open_pass_ = kNone;
}

void PassTimer::finish_frame(RenderDiagnostics& out) const {
    out.passes.clear();
    out.gpu_timers_available = true;
    ++out.frame;
    for (std::size_t p = 0; p < paths_.size(); ++p)
        if (ran_[p]) out.passes.push_back({paths_[p], cpu_ms_[p], gpu_ms_[p]});
}

}  // namespace engine
