#pragma once

#include "batch/Batch.h"
#include "batch/internal/TakenNames.h"

#include "platform/FolderCache.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

inline constexpr size_t NoTask = SIZE_MAX;

// One task of the batch and what became of it.
struct TTaskSlot {
    TBatchTask Task;
    // What the output name leads to, links followed (TargetKey), as the
    // names taken are recorded: two names of one file are one name.
    std::string OutputPath;
    // An earlier task that must finish first: one writing the same output name.
    size_t AfterOutput = NoTask;
    TFileOutcome Outcome;
    bool Finished = false;
    // A picture was saved under this task's output name by it or before it.
    bool NameTaken = false;
    // By a task already reported, when the task was pulled.
    bool TakenWhenPulled = false;
};

// The chains between the tasks pulled and not yet reported. Two inputs with
// the same output name would overwrite each other's picture; a name is taken
// only once a picture was saved under it. Inputs are read without locks,
// so tasks reading one file need no order. What a reported task leaves for
// later ones is only the name it took, held compactly: the chains grow with
// the tasks in flight, not with the length of the batch.
class TTaskChains {
public:
    // Finds where the output name of a task just pulled leads, in the
    // folders Folders keeps; touches nothing else shared.
    static void Prepare(TTaskSlot& Slot, TFolderCache& Folders);
    // Links task Index, prepared, to the earlier task it must wait for.
    void Link(TTaskSlot& Slot, size_t Index);
    // Task Index has been reported; its slot is about to be reused.
    void Retire(const TTaskSlot& Slot, size_t Index);
    // Whether a reported task took Slot's output name.
    bool TakenByReported(const TTaskSlot& Slot) const { return Taken.Contains(Slot.OutputPath); }

private:
    // The last task not yet reported writing each output name.
    std::map<std::string, size_t> Writers;
    TTakenNames Taken;
};
