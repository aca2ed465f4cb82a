// SIGINT and SIGTERM in the command-line modes. They act as the status
// window's Cancel: the engine sees the flag at its next block or, while it
// waits on the network, at its next look at the session's abort check, and
// stops the transfer the way a Cancel does, so that a new run resumes.
// Before the job has begun nothing has been written and the program ends at
// once. Either way the program ends by the signal itself, as other tools
// do, so that the shell that started it sees it (130, 143) and stops its
// script too.
#pragma once

#include <atomic>

void InstallStopSignals();

// Whether a stop signal has come.
bool StopRequested();

// While the job runs a stop raises *pCancelFlag instead of ending the
// program; nullptr: the job has ended.
void SetJobCancelFlag(std::atomic<int>* pCancelFlag);

// Ends the program by the stop signal that came, if one came.
void EndByStopSignal();
