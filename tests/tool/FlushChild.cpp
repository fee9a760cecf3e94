// Writes one result through the tool's output, stays busy for three seconds
// as a long scan would, and writes another: what a reader of its pipe sees
// meanwhile is what the tool's timed flush delivers.
#include <chrono>
#include <thread>

#include "tools/apkinfo/Console.h"

using namespace apkinfo;

int main() {
  SetUpStdout();
  TimedFlush flush;
  Out("a finished result\n");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Out("the next one\n");
  return FinishOut() ? 0 : 1;
}
