// qv-phone: a command-line phone for Quorvane Server. Everything but the wiring lives in qv_phone_core.
#include <iostream>
#include <string>
#include <vector>

#include "uPhoneCommands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return qv::RunPhoneProgram(args, std::cout, std::cerr);
}
