// The fixed workflow: three phases of 7, 6 and 6 tasks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "i18n/language.h"

namespace kestrova::engine {

// One catalogue task: its id (a key of a project's tasks) and its display
// label, "English / 中文".
struct TaskDef {
  std::string_view id;
  std::string_view label;
};

inline constexpr std::array<TaskDef, 7> PHASE_0_TASKS{{
    {"phase0_literature_search", "Literature Search / 文献检索"},
    {"phase0_literature_matrix", "Literature Matrix / 文献矩阵"},
    {"phase0_gap_analysis", "Gap Analysis / 空白识别"},
    {"phase0_research_design", "Research Design / 研究设计"},
    {"phase0_preregistration", "Preregistration / 预注册"},
    {"phase0_ethics", "Ethics & Compliance / 伦理与合规"},
    {"phase0_data_management", "Data Management / 数据管理"},
}};

inline constexpr std::array<TaskDef, 6> PHASE_1_TASKS{{
    {"phase1_experiment_execution", "Experiment Execution / 实验执行"},
    {"phase1_data_collection", "Data Collection / 数据采集"},
    {"phase1_preprocessing", "Data Preprocessing / 数据预处理"},
    {"phase1_statistical_analysis", "Statistical Analysis / 统计分析"},
    {"phase1_visualization", "Visualization / 可视化"},
    {"phase1_interpretation", "Results Interpretation / 结果解读"},
}};

inline constexpr std::array<TaskDef, 6> PHASE_2_TASKS{{
    {"phase2_paper_structure", "Paper Structure (IMRaD) / 论文结构"},
    {"phase2_reproducibility", "Reproducibility / 可复现性"},
    {"phase2_scientific_integrity", "Scientific Integrity / 科学诚信"},
    {"phase2_data_code_release", "Data & Code Release / 数据与代码发布"},
    {"phase2_submission_prep", "Submission Preparation / 投稿准备"},
    {"phase2_peer_review", "Peer Review Response / 同行评审回复"},
}};

namespace detail {
constexpr std::array<TaskDef, 19> join_phases() {
  std::array<TaskDef, 19> all{};
  std::size_t i = 0;
  for (const TaskDef& t : PHASE_0_TASKS) all[i++] = t;
  for (const TaskDef& t : PHASE_1_TASKS) all[i++] = t;
  for (const TaskDef& t : PHASE_2_TASKS) all[i++] = t;
  return all;
}
}  // namespace detail

// The three phases joined in phase order.
inline constexpr std::array<TaskDef, 19> ALL_TASKS = detail::join_phases();

// The catalogue task with this id; none for any other id.
constexpr const TaskDef* find_task(std::string_view id) {
  for (const TaskDef& t : ALL_TASKS)
    if (t.id == id) return &t;
  return nullptr;
}

// "Phase 0: Foundation / 构建基础" etc. for 0..2; "Phase {n}" for any other number.
std::string phase_name(std::int64_t phase);

// One side of a name given in both languages, "English / 中文" (a task's
// label, a phase's name): "Literature Search" in English, "文献检索" in
// Chinese; a name without " / " whole in either.
std::string_view name_in(std::string_view pair, i18n::Language language);

// The phase's tasks for 0, 1 and 2; an empty sequence for any other number.
std::span<const TaskDef> tasks_for_phase(std::int64_t phase);

}  // namespace kestrova::engine
