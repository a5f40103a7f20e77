// Authentication of a device (cmd 0) and the password comparison (cmd 12).
// No password is ever logged, the server's or a peer's.
#include "kavrinex/datapath.h"
#include "kavrinex/devstate.h"
#include "kavrinex/log.h"
#include "kavrinex/syncclient.h"

#include <stdio.h>
#include <string.h>

namespace {

// Mismatched passwords through cmd 12 that end a session.
const int kMaxPwdMismatches = 3;

}  // namespace

int SyncClient::ValidateClient()
{
    if (content_size() < sizeof(ClientAuthBlock)) {
        KERR("buffer content size(%u) is less than sizeof ClientAuthBlock", content_size());
        return -1;
    }
    ClientAuthBlock* auth = reinterpret_cast<ClientAuthBlock*>(content());
    // Terminates the version in place so that the log line for an unsupported version prints a
    // bounded string; the comparison then checks sizeof kClientVersion bytes.
    auth->version[sizeof auth->version - 1] = '\0';
    m_devid = auth->dev_id;
    m_realtime = auth->realtime;
    if (m_devid == 0) {
        KERR("devid is null");
        return -1;
    }

    // The reply starts out as accepted; the refused flag decides whether the session goes on after
    // it is sent.
    ServerAuthReply reply = {{sizeof(ServerAuthReply), CMD_AUTH, 0}, AUTH_ACCEPTED};
    bool refused = true;
    if (memcmp(auth->version, kClientVersion, sizeof kClientVersion) != 0) {
        reply.result = AUTH_BAD_VERSION;
        KERR("Client version(%s) is not supported.", auth->version);
    } else if (m_szSyncPwd[0] == '\0') {
        reply.result = AUTH_BAD_PASSWORD;
        KERR("no sync password in force: device %08X refused", m_devid);
    } else if (!sync_pwd_matches(ipc_field_text(auth->sync_pwd), m_szSyncPwd)) {
        reply.result = AUTH_BAD_PASSWORD;
        KERR("Client sync pwd error. \n");
    } else {
        refused = false;
    }
    // The reply goes out on refusal too, so the device learns why; a failed send ends the session
    // either way.
    if (SendData(reinterpret_cast<char*>(&reply), sizeof reply) != 1) {
        KERR("Send data err \n");
        return -1;
    }
    if (refused)
        return -1;

    // The device id becomes eight uppercase hex digits, e.g. 0xF0220001 gives "F0220001", the name
    // used in the state file and the device directories.
    snprintf(m_szDevId, sizeof m_szDevId, "%08X", m_devid);
    set_state_ini(m_szDevId, m_realtime, 1, ipc_field_text(auth->local_ip).c_str(),
                  ipc_field_text(auth->dev_name).c_str(), ipc_field_text(auth->city).c_str());
    // One directory per device kind is created for this device.
    for (const char* kind : kDeviceKinds)
        MakeDIR(device_dir(kind, m_szDevId).c_str());
    return 0;
}

// Compares the peer's password with the server's and returns the server's password only on a
// match. Mismatches accumulate over the session, and this method ends the session on the third.
int SyncClient::CheckAndReponseCgiInfo()
{
    if (content_size() < sizeof(ClientCgiInfoBlock)) {
        KERR("buffer content size(%u) is less than sizeof ClientCgiInfoBlock", content_size());
        return -1;
    }
    const ClientCgiInfoBlock* cgi = reinterpret_cast<const ClientCgiInfoBlock*>(content());
    std::string client_pwd = ipc_field_text(cgi->sync_pwd);

    ServerCgiInfoReply reply;
    memset(&reply, 0, sizeof reply);
    reply.header = {sizeof(ServerCgiInfoReply), CMD_CGI_INFO, 0};
    const bool match = sync_pwd_matches(client_pwd, m_szSyncPwd);
    if (!match) {
        // A peer that does not know the password never learns it.
        reply.result = CGI_PWD_DIFFER;
        // Nothing resets this counter on a match, so three mismatches anywhere in one session end
        // it.
        m_nPwdMismatches++;
        KERR("Client sync pwd not match Sever (%d of %d) \n", m_nPwdMismatches, kMaxPwdMismatches);
    } else {
        reply.result = CGI_PWD_MATCH;
        ipc_set_field(reply.sync_pwd, m_szSyncPwd);
        KLOG("Client sync pwd have match Sever \n");
    }
    if (SendData(reinterpret_cast<char*>(&reply), sizeof reply) != 1) {
        KERR("Send data err \n");
        return -1;
    }
    // Guessing the password costs a connection every few tries.
    if (m_nPwdMismatches >= kMaxPwdMismatches) {
        KERR("%d mismatched sync passwords, session ends", m_nPwdMismatches);
        return -1;
    }
    return 0;
}
