// Test child: prints the numbers of its open descriptors, one per line, in
// increasing order (the descriptor it reads the list through excluded).
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <set>

int main() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 1;
  int own = dirfd(d);
  std::set<int> fds;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(d);
  for (int fd : fds) printf("%d\n", fd);
  return 0;
}
