#include "platform/RunLoop.h"

int main() {
    orva::RunLoop::main()->run();
    return 0;
}
