// The per-task speed sampler: every 250 ms after its previous tick it smooths the task's speed and emits a
// "downloading"/"paused" progress event, until the task leaves the registry or is finished. One ticker thread
// drives the samplers of every task; start_speed_sampler() is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tolvar::download {

class DownloadManager;
struct TaskControl;

void start_speed_sampler(const DownloadManager& manager, const std::string& task_id, const std::string& name,
                         std::shared_ptr<TaskControl> control);

// One smoothing step: the first sample that sees bytes is taken as it is, later ones weigh 0.4 new, 0.6 old.
double smooth_speed(double smoothed, double instant);
// The smoothed speed as stored: truncated, negatives 0, beyond range the largest value.
std::uint64_t speed_to_u64(double speed);

}  // namespace tolvar::download
