# The command-line tool's readers are not in the engine library.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/cli/CliSupport.cpp)
target_link_libraries(${target} PRIVATE CLI11::CLI11)
