#include <iostream>

int main() {
  std::cout << "vantorel\n";
  return 0;
}
