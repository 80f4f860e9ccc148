#pragma once

// The Markdown report of a run: what was measured, against what, and the
// targets met or not.

#include "Measuring.h"

#include <optional>
#include <string>
#include <vector>

struct TRunFigures {
    std::string Machine;
    std::vector<TSizeFigures> Sizes;
    std::optional<TBatchFigures> Batch;
    std::optional<TSparseFigures> Sparse;
    std::vector<TListFigures> Lists;
    std::optional<TTinyFigures> Tiny;
};

// The machine, the load at the start and how the figures were taken.
std::string MachineLine(int Runs);

// Prints the report to standard output.
void PrintReport(const TRunFigures& Figures);
