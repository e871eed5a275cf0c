// bench/peer_client.js: the job of a run done by a client on node-opcua (its client package), as
// a peer to compare the tool with: connect, translate Objects/Device, browse Device for its
// Lookup method, call Lookup with the tag 1, read every listed node in one Read with source
// timestamps, close the session. It stores nothing. Prints "read N values, M doubles" and exits
// with 0, or 1 on a failure.
//
//   NODE_PATH=DIR/node_modules node peer_client.js PKI-DIR [ENDPOINT]
//
// The client's certificate and key live in PKI-DIR, made by a first run (the library makes a
// certificate even for an unsecured channel; that takes seconds and is not part of a run).
"use strict";

const {
    OPCUAClient, MessageSecurityMode, SecurityPolicy, makeBrowsePath, AttributeIds, DataType,
    TimestampsToReturn, NodeClass, ReadRequest, resolveNodeId, StatusCodes, BrowseDirection,
} = require("node-opcua-client");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");
const { OpaqueStructure } = require("node-opcua-extension-object");
const { BinaryStream } = require("node-opcua-binary-stream");
const { decodeNodeId, decodeString } = require("node-opcua-basic-types");

const DeviceNamespace = 2;
const TagEncoding = resolveNodeId(`ns=${DeviceNamespace};i=5001`);

function tag(value) {
    const body = Buffer.alloc(4);
    body.writeUInt32LE(value, 0);
    return new OpaqueStructure(TagEncoding, body);
}

// A LookupEntry as the library hands it over: decoded when it knows the type, opaque otherwise.
function entryNode(entry) {
    if (entry.nodeId && entry.browsePath !== undefined && !(entry instanceof OpaqueStructure)) {
        return entry.nodeId;
    }
    const stream = new BinaryStream(entry.buffer);
    const node = decodeNodeId(stream);
    decodeString(stream);
    return node;
}

async function run(pki, endpoint) {
    const certificates = new OPCUACertificateManager({
        rootFolder: pki, automaticallyAcceptUnknownCertificate: true,
    });
    const client = OPCUAClient.create({
        clientCertificateManager: certificates,
        certificateFile: `${pki}/own/certs/client_certificate.pem`,
        privateKeyFile: `${pki}/own/private/private_key.pem`,
        applicationName: "bench-peer-client",
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 0 },
        requestedSessionTimeout: 30000,
        transportSettings: { maxMessageSize: 64 * 1024 * 1024, maxChunkCount: 2048 },
    });
    await client.connect(endpoint);
    const session = await client.createSession();
    const translated = await session.translateBrowsePath(
        makeBrowsePath("i=85", `/${DeviceNamespace}:Device`));
    if (translated.statusCode !== StatusCodes.Good || translated.targets.length !== 1) {
        throw new Error("Objects/Device not found");
    }
    const device = translated.targets[0].targetId;
    const browsed = await session.browse({
        nodeId: device, browseDirection: BrowseDirection.Forward, resultMask: 0x3f,
    });
    const method = (browsed.references || []).find(
        (r) => r.nodeClass === NodeClass.Method && r.browseName.name === "Lookup");
    if (!method) {
        throw new Error("Objects/Device/Lookup not found");
    }
    const called = await session.call({
        objectId: device,
        methodId: method.nodeId,
        inputArguments: [{ dataType: DataType.ExtensionObject, value: tag(1) }],
    });
    if (called.statusCode !== StatusCodes.Good || !called.outputArguments.length) {
        throw new Error(`Lookup: ${called.statusCode.toString()}`);
    }
    const nodes = called.outputArguments[0].value.map(entryNode);
    // The session's own read asks for both timestamps; the tool asks for the source's.
    const request = new ReadRequest({
        maxAge: 0,
        timestampsToReturn: TimestampsToReturn.Source,
        nodesToRead: nodes.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value })),
    });
    const response = await new Promise((resolve, reject) => {
        session.performMessageTransaction(request, (error, answer) => (
            error ? reject(error) : resolve(answer)));
    });
    const values = response.results || [];
    const doubles = values.filter((v) => v.value && v.value.dataType === DataType.Double).length;
    await session.close();
    await client.disconnect();
    return `read ${values.length} values, ${doubles} doubles`;
}

run(process.argv[2], process.argv[3] || "opc.tcp://localhost:4840").then(
    (line) => { console.log(line); process.exit(0); },
    (error) => { console.error(`bench-peer-client: ${error.stack || error}`); process.exit(1); });
