// ormquery: loads the working directory's ".env" file at start-up and reports
// which variables it set (keys only; values may be secrets).
#include <iostream>

#include "orm/env.h"

int main() {
  std::cout << velmora::orm::formatEnvReport(velmora::orm::loadEnvFileWithReport());
  return 0;
}
