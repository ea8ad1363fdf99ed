target_sources(tbvtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/ModelEnvironment.cpp)
target_link_libraries(tbvtool PRIVATE tbv_app tbv_compose_stores tbv_models tbv_sessions tbv_content tbv_database)
tbv_link_cclient(tbvtool)
