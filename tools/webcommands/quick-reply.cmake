# quick-reply runs the quick-reply window (offscreen) on a stored message of the data folder.
target_link_libraries(tbvtool-web PRIVATE tbv_compose tbv_app)
tbv_link_cclient(tbvtool-web)
