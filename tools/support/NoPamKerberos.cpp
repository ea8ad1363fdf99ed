// tbvtool links these in place of the PAM, Kerberos and GSSAPI libraries. The mail library's system
// part names them for a server's password check and for GSSAPI logins: the client never checks a
// password against the system, and no GSSAPI authenticator is linked in (cclient-ext links CRAM-MD5,
// PLAIN and LOGIN only). Without them the loader maps, and relocates, ten libraries fewer at every
// start of the tool. Each answers as a library that cannot serve: a failure, never a success.
// Compiled with hidden visibility: no library loaded beside the tool can bind to them.
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_generic.h>
#include <krb5.h>
#include <security/pam_appl.h>

extern "C" {

// PAM: no session starts, so no other call has a handle to work on.
int pam_start(const char *, const char *, const struct pam_conv *, pam_handle_t **handle)
{
    *handle = nullptr; // declared never null
    return PAM_ABORT;
}
int pam_end(pam_handle_t *, int) { return PAM_SYSTEM_ERR; }
int pam_authenticate(pam_handle_t *, int) { return PAM_AUTH_ERR; }
int pam_acct_mgmt(pam_handle_t *, int) { return PAM_AUTH_ERR; }
int pam_setcred(pam_handle_t *, int) { return PAM_CRED_ERR; }
int pam_set_item(pam_handle_t *, int, const void *) { return PAM_SYSTEM_ERR; }

// Kerberos: no context is made, so the keytab and principal calls are never reached.
krb5_error_code krb5_init_context(krb5_context *context)
{
    if (context)
        *context = nullptr;
    return KRB5_CONFIG_CANTOPEN;
}
void krb5_free_context(krb5_context) {}
void krb5_free_principal(krb5_context, krb5_principal) {}
krb5_error_code krb5_parse_name(krb5_context, const char *, krb5_principal *) { return KRB5_CONFIG_CANTOPEN; }
krb5_error_code krb5_aname_to_localname(krb5_context, krb5_const_principal, int, char *) { return KRB5_CONFIG_CANTOPEN; }
krb5_error_code krb5_kt_default(krb5_context, krb5_keytab *) { return KRB5_CONFIG_CANTOPEN; }
krb5_error_code krb5_kt_close(krb5_context, krb5_keytab) { return KRB5_CONFIG_CANTOPEN; }
krb5_error_code krb5_kt_start_seq_get(krb5_context, krb5_keytab, krb5_kt_cursor *) { return KRB5_CONFIG_CANTOPEN; }
krb5_error_code krb5_kt_end_seq_get(krb5_context, krb5_keytab, krb5_kt_cursor *) { return KRB5_CONFIG_CANTOPEN; }

// GSSAPI: every call fails before it makes a name, a credential or a context.
gss_OID gss_nt_service_name = GSS_C_NO_OID;

static OM_uint32 unavailable(OM_uint32 *minor)
{
    if (minor)
        *minor = 0;
    return GSS_S_UNAVAILABLE;
}

OM_uint32 gss_import_name(OM_uint32 *minor, gss_buffer_t, gss_OID, gss_name_t *) { return unavailable(minor); }
OM_uint32 gss_display_name(OM_uint32 *minor, gss_name_t, gss_buffer_t, gss_OID *) { return unavailable(minor); }
OM_uint32 gss_release_name(OM_uint32 *minor, gss_name_t *) { return unavailable(minor); }
OM_uint32 gss_acquire_cred(OM_uint32 *minor, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t, gss_cred_id_t *,
                           gss_OID_set *, OM_uint32 *)
{
    return unavailable(minor);
}
OM_uint32 gss_release_cred(OM_uint32 *minor, gss_cred_id_t *) { return unavailable(minor); }
OM_uint32 gss_init_sec_context(OM_uint32 *minor, gss_cred_id_t, gss_ctx_id_t *, gss_name_t, gss_OID, OM_uint32,
                               OM_uint32, gss_channel_bindings_t, gss_buffer_t, gss_OID *, gss_buffer_t, OM_uint32 *,
                               OM_uint32 *)
{
    return unavailable(minor);
}
OM_uint32 gss_accept_sec_context(OM_uint32 *minor, gss_ctx_id_t *, gss_cred_id_t, gss_buffer_t,
                                 gss_channel_bindings_t, gss_name_t *, gss_OID *, gss_buffer_t, OM_uint32 *,
                                 OM_uint32 *, gss_cred_id_t *)
{
    return unavailable(minor);
}
OM_uint32 gss_delete_sec_context(OM_uint32 *minor, gss_ctx_id_t *, gss_buffer_t) { return unavailable(minor); }
OM_uint32 gss_wrap(OM_uint32 *minor, gss_ctx_id_t, int, gss_qop_t, gss_buffer_t, int *, gss_buffer_t)
{
    return unavailable(minor);
}
OM_uint32 gss_unwrap(OM_uint32 *minor, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, int *, gss_qop_t *)
{
    return unavailable(minor);
}
// Nothing was ever handed out to release; an empty buffer is left as it is.
OM_uint32 gss_release_buffer(OM_uint32 *minor, gss_buffer_t buffer)
{
    if (buffer) {
        buffer->length = 0;
        buffer->value = nullptr;
    }
    if (minor)
        *minor = 0;
    return GSS_S_COMPLETE;
}
// The last message: the library asks for the next one while the context is not zero.
OM_uint32 gss_display_status(OM_uint32 *minor, OM_uint32, int, gss_OID, OM_uint32 *context, gss_buffer_t status)
{
    if (context)
        *context = 0;
    if (status) {
        status->length = 0;
        status->value = nullptr;
    }
    return unavailable(minor);
}

} // extern "C"
