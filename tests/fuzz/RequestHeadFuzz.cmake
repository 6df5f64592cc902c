# The request-head rules live in the service, not in the engine.
target_link_libraries(${target} PRIVATE lockwarden_service_lib)
