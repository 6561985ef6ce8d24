find_package(Threads REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs calib3d ximgproc videoio video aruco)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RABBITMQ REQUIRED IMPORTED_TARGET librabbitmq)
pkg_check_modules(LZ4 IMPORTED_TARGET liblz4)

add_library(kestrine_external INTERFACE)
target_include_directories(kestrine_external INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(kestrine_external INTERFACE
  ${OpenCV_LIBS} SQLite::SQLite3 nlohmann_json::nlohmann_json OpenMP::OpenMP_CXX Threads::Threads)
if(RABBITMQ_FOUND)
  target_link_libraries(kestrine_external INTERFACE PkgConfig::RABBITMQ)
endif()
if(LZ4_FOUND)
  target_link_libraries(kestrine_external INTERFACE PkgConfig::LZ4)
endif()

# Image classifiers: Arm NN's TensorFlow Lite parser and runtime (CPU reference
# backend); FlatBuffers for the model writer of the stand-in models.
find_library(ARMNN_LIBRARY armnn REQUIRED)
find_library(ARMNN_TFLITE_PARSER_LIBRARY armnnTfLiteParser REQUIRED)
find_path(FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h REQUIRED)
target_include_directories(kestrine_external INTERFACE ${FLATBUFFERS_INCLUDE_DIR})
target_link_libraries(kestrine_external INTERFACE ${ARMNN_TFLITE_PARSER_LIBRARY} ${ARMNN_LIBRARY})
