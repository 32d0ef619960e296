#pragma once
// Runs a measurement in a child process of its own, so that its peak memory is its own: the child's body
// answers a line of text, which comes back to the parent through a pipe with the child's peak RSS.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

// body runs in the child; what it answers is returned, and peakMiB is the child's peak resident memory.
inline std::string RunInChild(const std::function<std::string()>& body, double& peakMiB) {
  peakMiB = 0;
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string line = body();
    if (write(fds[1], line.data(), line.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  peakMiB = usage.ru_maxrss / 1024.0;
  return text;
}

// A timed measurement: its time, the child's peak memory and a note.
struct TChildResult {
  double Seconds = 0, PeakMiB = 0;
  std::string Note;
};

// body runs in the child: it sets the seconds measured and answers the note.
inline TChildResult RunTimedInChild(const std::function<std::string(double& seconds)>& body) {
  TChildResult r;
  const std::string text = RunInChild(
      [&] {
        double seconds = 0;
        const std::string note = body(seconds);
        return std::to_string(seconds) + " " + note;
      },
      r.PeakMiB);
  const size_t space = text.find(' ');
  r.Seconds = std::atof(text.substr(0, space).c_str());
  if (space != std::string::npos) r.Note = text.substr(space + 1);
  return r;
}
