tbv_link_cclient(tbvtool)
