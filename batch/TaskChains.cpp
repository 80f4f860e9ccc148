/*
 * Chains tasks that share an output path, each to the one linked before it, and remembers taken
 * names once tasks retire.
 */
#include "batch/internal/TaskChains.h"

#include "platform/Targets.h"

#include <utility>

void TTaskChains::Prepare(TTaskSlot& Slot, TFolderCache& Folders)
{
    Slot.OutputPath = Folders.TargetKey(Slot.Task.Output);
}

void TTaskChains::Link(TTaskSlot& Slot, size_t Index)
{
    const auto [Writer, NewName] = Writers.try_emplace(Slot.OutputPath, Index);
    if (!NewName)
        Slot.AfterOutput = std::exchange(Writer->second, Index);
    else
        Slot.TakenWhenPulled = Taken.Contains(Slot.OutputPath);
}

void TTaskChains::Retire(const TTaskSlot& Slot, size_t Index)
{
    if (Slot.NameTaken)
        Taken.Add(Slot.OutputPath);
    // If tasks 3 and 7 share a path, retiring 3 finds 7 here and keeps the entry, so a later task
    // still chains to 7.
    if (const auto Writer = Writers.find(Slot.OutputPath); Writer != Writers.end() && Writer->second == Index)
        Writers.erase(Writer);
}
