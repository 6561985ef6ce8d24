// Writes the stand-in classifier models: the staff-tag model (input
// 32 x 32 x 3) and the human-versus-noise model (input 64 x 64 x 3), float32
// .tflite files with hand-set weights (see sim/StandInClassifierModels.h).
//
//   tflite-models STAFF_MODEL_FILE HUMAN_MODEL_FILE

#include <iostream>
#include <string>

#include "sim/StandInClassifierModels.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " STAFF_MODEL_FILE HUMAN_MODEL_FILE\n";
        return 2;
    }
    if (!inference::StandInClassifierModels::write(argv[1], argv[2])) {
        std::cerr << "cannot write " << argv[1] << " or " << argv[2] << "\n";
        return 1;
    }
    std::cout << "staff-tag model: " << argv[1] << "\nhuman-versus-noise model: " << argv[2] << "\n";
    return 0;
}
