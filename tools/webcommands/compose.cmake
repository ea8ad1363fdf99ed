# compose runs the compose document and its window (offscreen) over the whole stack.
target_link_libraries(tbvtool-web PRIVATE tbv_compose tbv_web tbv_app)
tbv_link_cclient(tbvtool-web)
