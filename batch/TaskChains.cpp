#include "TaskChains.h"

#include "platform/Errors.h"

#include <sys/stat.h>

void TTaskChains::Prepare(TSlot& Slot)
{
    Slot.OutputPath = FullPath(Slot.Task.Output);
    struct stat Status { };
    if (::stat(Slot.Task.Input.c_str(), &Status) == 0) {
        Slot.InputFile = { Status.st_dev, Status.st_ino };
        Slot.InputKnown = true;
    }
}

void TTaskChains::Link(TSlot& Slot, size_t Index)
{
    const auto [Writer, NewName] = Writers.try_emplace(Slot.OutputPath, Index);
    if (!NewName)
        Slot.AfterOutput = std::exchange(Writer->second, Index);
    else
        Slot.TakenWhenPulled = Taken.Contains(Slot.OutputPath);
    if (Slot.InputKnown) {
        const auto [Reader, NewFile] = Readers.try_emplace(Slot.InputFile, Index);
        if (!NewFile)
            Slot.AfterInput = std::exchange(Reader->second, Index);
    }
}

void TTaskChains::Retire(const TSlot& Slot, size_t Index)
{
    if (Slot.NameTaken)
        Taken.Add(Slot.OutputPath);
    if (const auto Writer = Writers.find(Slot.OutputPath); Writer != Writers.end() && Writer->second == Index)
        Writers.erase(Writer);
    if (const auto Reader = Readers.find(Slot.InputFile);
        Slot.InputKnown && Reader != Readers.end() && Reader->second == Index)
        Readers.erase(Reader);
}
