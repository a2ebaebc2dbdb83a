// The main job. Until the print road is complete it runs as far as the road goes:
// for now it sets up a Windows root and exercises the platform layer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

int main(int argc, char** argv) {
  std::string root = std::getenv("KL_ROOT") ? std::getenv("KL_ROOT") : "build/klroot-demo";
  if (!KLPlatformSetRoot(root.c_str())) {
    std::fprintf(stderr, "klprint: cannot use %s as the root\n", root.c_str());
    return 1;
  }
  std::printf("root: %s\n", KLPlatformRoot());
  char host[MAX_PATH * 4];
  if (KLMapPathToHost("C:\\WINNT\\system32", host, sizeof host)) std::printf("system folder: %s\n", host);
  HGLOBAL block = GlobalAlloc(GPTR, 1000);
  std::printf("GlobalAlloc(GPTR, 1000): size %u, live blocks %d\n", static_cast<unsigned>(GlobalSize(block)),
              static_cast<int>(KLTestLiveBlocks()));
  GlobalFree(block);
  return 0;
}
