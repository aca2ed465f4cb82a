// How a command-line run ends, for --json: standard output holds exactly one
// JSON document on every exit. A mode that gets as far as its results
// writes its own document (and says so); every other end (a bad argument, a
// failed start, a stop before the job) gets the failure document here,
// naming the failure as the run noted it.
#pragma once

#include <string>

// The failure of this run, in a word for scripts ("not-connected",
// "bad-arguments") and in the words of the message on standard error. The
// first one noted is kept.
void NoteCommandFailure(const char* pszFailure, const std::string& strMessage);
// The mode's own document is out.
void NoteJsonWritten();
bool JsonWritten();
// {"result": "failed", "exit": N, "failure": ..., "message": ...}, ending
// with a newline.
std::string FailureDocument(int nExit);

// The word for a failed start (StartupFailureOf): "not-connected",
// "server-structure", "not-signed", "key-unusable".
const char* StartupFailureName(int nResult);

// From now on a stop signal that ends the program at once writes the
// document of a cancelled run first (--json).
void ArmCancelledDocument();
// What the stop signal's handler writes: the cancelled run's document for
// the signal, nullptr when not armed or a document is out already.
const char* CancelledDocument(int nSignal);
