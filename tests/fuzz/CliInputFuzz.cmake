# The command-line tool's readers are in its own library, not in the engine.
target_link_libraries(${target} PRIVATE lockwarden_cli)
