/*
 * Entry point: passes argc and argv to CUtilityModule::Run and returns its result.
 */
#include "app/CUtilityModule.h"

int main(int argc, char** argv) { return lockwarden::CUtilityModule().Run(argc, argv); }
