// Which of the board's time modes (board_vfe.h) a bench measures: said in one line.
#pragma once

#include <cstdio>

#include "board_vfe.h"

inline void BenchSayBoardTime() { std::printf("board time: %s\n", BoardVfeTimeModeName(BoardVfeTimeMode())); }
