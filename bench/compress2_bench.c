/* zlib's compress2 at level 9 alone, as the archive writer calls it, to compare builds of zlib
   (the Linux one and the cross-built one under wine) on the same files:
     compress2_bench ROUNDS LIST
   compresses every file named in LIST (one path a line) ROUNDS times and prints the CPU
   seconds spent inside compress2 and the bytes in and out (equal in every build). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
static double CpuSeconds(void) {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const unsigned long long k = ((unsigned long long)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
  const unsigned long long u = ((unsigned long long)user.dwHighDateTime << 32) | user.dwLowDateTime;
  return (double)(k + u) / 1e7;
}
#else
static double CpuSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: compress2_bench ROUNDS LIST\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  FILE* list = fopen(argv[2], "r");
  if (!list) {
    perror(argv[2]);
    return 1;
  }
  double spent = 0;
  unsigned long long in_bytes = 0, out_bytes = 0;
  char path[4096];
  while (fgets(path, sizeof path, list)) {
    path[strcspn(path, "\r\n")] = '\0';
    if (!path[0]) continue;
    FILE* file = fopen(path, "rb");
    if (!file) {
      perror(path);
      return 1;
    }
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* data = malloc(size > 0 ? (size_t)size : 1);
    if (!data || fread(data, 1, (size_t)size, file) != (size_t)size) {
      fprintf(stderr, "%s: cannot read\n", path);
      return 1;
    }
    fclose(file);
    const uLong bound = compressBound((uLong)size);
    unsigned char* packed = malloc(bound);
    if (!packed) return 1;
    for (int round = 0; round < rounds; ++round) {
      uLongf length = bound;
      const double start = CpuSeconds();
      if (compress2(packed, &length, data, (uLong)size, 9) != Z_OK) {
        fprintf(stderr, "%s: compress2 failed\n", path);
        return 1;
      }
      spent += CpuSeconds() - start;
      in_bytes += (unsigned long long)size;
      out_bytes += length;
    }
    free(data);
    free(packed);
  }
  fclose(list);
  printf("zlib %s: %.3f s CPU in compress2, %llu -> %llu bytes\n", zlibVersion(), spent, in_bytes,
         out_bytes);
  return 0;
}
