/* walltime OUTFILE PROGRAM: runs PROGRAM once with this environment, its
 * standard output into OUTFILE, and prints "<exit status> <milliseconds>".
 * Timing from spawn to exit here, rather than around a shell command, keeps
 * the shell's own fork and exec out of the figure. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: walltime OUTFILE PROGRAM\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, argv[1], O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char *child_argv[] = {argv[2], NULL};
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[2], &actions, NULL, child_argv, environ) != 0) {
    perror("walltime: spawn");
    return 2;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) {
    perror("walltime: wait");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double ms = (double)(end.tv_sec - start.tv_sec) * 1e3 +
                    (double)(end.tv_nsec - start.tv_nsec) / 1e6;
  printf("%d %.1f\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ms);
  return 0;
}
