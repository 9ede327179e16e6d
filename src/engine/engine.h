// The research engine as its front ends see it: ProjectState, WorkflowEngine,
// LoopEngine, LoopConfig and Iteration.
#pragma once

#include "engine/convergence.h"
#include "engine/loop_engine.h"
#include "engine/loop_records.h"
#include "engine/project.h"
#include "engine/workflow.h"
