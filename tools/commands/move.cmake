# move, copy, defer and testconnection share the environment of the shared session's commands.
target_sources(tbvtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/SharedTool.cpp)
target_link_libraries(tbvtool PRIVATE tbv_app tbv_sessions tbv_content tbv_models tbv_database tbv_cclientext)
tbv_link_cclient(tbvtool)
