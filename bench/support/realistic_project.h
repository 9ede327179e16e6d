// A project file as the workbench leaves it after ten model-driven
// iterations (19 tasks, about 12 KB with Chinese text), for benchmarks.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "common/json_write.h"
#include "engine/engine.h"

namespace kestrova::bench {

using namespace kestrova::engine;

// A project as the workbench leaves it after `iterations` model-driven
// iterations (ten by default).
inline ProjectState realistic_project(int n, int iteration_count = 10) {
  WorkflowEngine workflow;
  LoopEngine loop;
  ProjectState p =
      workflow.create("materials_science", "battery_materials", "固态电解质界面稳定性研究 #" + std::to_string(n), "zh");
  p.project_id = "proj-" + std::to_string(100000000000LL + n);
  for (int i = 0; i < 5; ++i) p.tasks.set(ALL_TASKS[static_cast<std::size_t>(i)].id, "complete");
  p.research_mode = "loop";
  p.loop_config = loop_config_to_dict(loop.create_config(10));
  json::Array iterations;
  iterations.reserve(static_cast<std::size_t>(iteration_count));
  for (int i = 1; i <= iteration_count; ++i) {
    AbductionRecord ab{"观察：锂枝晶在高电流密度下沿晶界生长，循环寿命明显下降。",
                       json::Array{"界面层的离子电导率不均匀导致局部电流集中"},
                       "界面层的离子电导率不均匀导致局部电流集中", "界面层的离子电导率不均匀导致局部电流集中"};
    DeductionRecord de{"若假设成立，引入人工界面层后临界电流密度将提高至少 30%。",
                       "对照组与实验组各制备二十个对称电池，阶梯升流并记录短路时间。",
                       json::Array{"critical current density", "cycle life", "interfacial resistance"}, nullptr};
    InductionRecord in;
    in.results_summary = "Results pending collection and analysis";
    Iteration it(i, "", ab, de, in);
    iterations.push_back(iteration_to_dict(it));
  }
  p.iterations = std::move(iterations);
  return p;
}

// Writes p into dir as "<id>.json", indented as the store writes it.
inline void write_project(const std::filesystem::path& dir, const ProjectState& p) {
  std::ofstream(dir / (p.project_id + ".json"), std::ios::binary) << json::dump(p.to_dict(), json::Style::Indented);
}

}  // namespace kestrova::bench
